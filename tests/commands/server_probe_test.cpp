/*
 * Probes real loopback listeners, one on IPv4 and one on IPv6, and checks for ok, unreachable or
 * invalid. Nothing accepts or replies on those listeners, so an open TCP connection is enough for
 * ok.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "commands/server_probe.h"

using namespace varnisk;
namespace asio = boost::asio;

namespace {

// A loopback port where nothing listens any more.
unsigned short closed_port() {
  asio::io_context io;
  // Port 0 lets the system pick a free port. The acceptor closes when the function returns, which
  // leaves the number without a listener.
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

}  // namespace

TEST(ServerProbe, ConnectsToAListenerAndNothingElse) {
  core::AsyncRuntime runtime(1, 1);
  asio::io_context io;
  asio::ip::tcp::acceptor v4(io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::acceptor v6(io, {asio::ip::make_address("::1"), 0});
  const auto p4 = std::to_string(v4.local_endpoint().port());
  const auto p6 = std::to_string(v6.local_endpoint().port());
  struct Case {
    std::string address;
    std::string expected;
  } cases[] = {
      {"http://127.0.0.1:" + p4, "ok"},
      {"http://localhost:" + p4, "ok"},  // ::1 refuses, 127.0.0.1 answers
      {"http://[::1]:" + p6, "ok"},
      {"http://127.0.0.1:" + std::to_string(closed_port()), "unreachable"},
      {"https://no-such-host.invalid", "unreachable"},
      {"not an address", "invalid"},
  };
  for (const auto& c : cases) {
    const auto result = commands::probe_server(runtime, c.address);
    EXPECT_EQ(result ? "ok" : result.error(), c.expected) << c.address;
  }
}
