// The event stream behind proxies, with real proxies: it reaches the server
// exactly as the account's HTTP clients do - the environment's proxy variables,
// the PAC answer of the moment of each attempt, a proxy with credentials, a
// proxy over TLS - and trusts the same roots.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "net/ws_client.h"
#include "pac/pac_resolver.h"
#include "peers/net_peers.h"
#include "support/fake_pac_engine.h"
#include "support/peer_process.h"
#include "support/temp_folder.h"
#include "support/test_ca.h"

namespace varnisk::net {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ScopedEnv;

// A WebSocket server over TLS (a certificate of the test CA) that sends one text frame.
struct TlsStreamPeer {
  explicit TlsStreamPeer(const testing::TestCa& ca)
      : process(testing::node_peer("ws_server.js", {json{{"tls", {{"cert", ca.server_cert}, {"key", ca.server_key}}},
                                                        {"frames", json::array({json{{"text", "live"}}})}}
                                                       .dump()})) {}
  std::string base() { return "https://127.0.0.1:" + std::to_string(process.port()); }
  std::string hostport() { return "127.0.0.1:" + std::to_string(process.port()); }
  testing::PeerProcess process;
};

WsConnectOptions stream_options(const std::string& base, NetConfig net) {
  net.user_agent = "ZevuzovIvuDesktop/0.1.0 (linux)";
  auto client = build_http_client(net, /*http1_only=*/true);
  EXPECT_TRUE(client) << client.error();
  WsConnectOptions o;
  o.base_url = base;
  o.token = "tok-1";
  o.user_agent = net.user_agent;
  o.client = client ? *client : nullptr;
  o.timeout = 10s;
  return o;
}

// Connects and reads the peer's frame: the stream works end to end.
void expect_live_stream(BeastWsConnector& connector) {
  auto connection = connector.connect();
  ASSERT_TRUE(connection) << connection.error().text;
  const WsEvent e = (*connection)->next(std::chrono::steady_clock::now() + 10s);
  EXPECT_EQ(e.kind, WsEvent::Kind::Text);
  EXPECT_EQ(e.data, "live");
}

// No proxy variables but the ones a test sets.
class StreamBehindProxies : public ::testing::Test {
 protected:
  ScopedEnv no_http_{"http_proxy", ""}, no_https_{"https_proxy", ""}, no_all_{"all_proxy", ""},
      no_upper_https_{"HTTPS_PROXY", ""}, no_upper_all_{"ALL_PROXY", ""}, no_bypass_{"no_proxy", ""},
      no_upper_bypass_{"NO_PROXY", ""};
  testing::TempFolder dir_;
  testing::TestCa stream_ca_;  // the stream server's certificate
  const std::string stream_roots_ = stream_ca_.ca_cert.string();
};

TEST_F(StreamBehindProxies, TheEnvironmentsProxyVariablesAsTheHttpClientsReadThem) {
  testing::Tinyproxy proxy;
  ASSERT_TRUE(proxy.listening());
  TlsStreamPeer peer(stream_ca_);
  ScopedEnv via("https_proxy", "http://" + proxy.address());
  NetConfig net;
  net.ca_file = stream_roots_;
  BeastWsConnector connector(stream_options(peer.base(), net));
  expect_live_stream(connector);
  EXPECT_NE(proxy.log().find("CONNECT " + peer.hostport()), std::string::npos) << proxy.log();
}

TEST_F(StreamBehindProxies, EachAttemptTakesThePacAnswerOfItsMoment) {
  testing::Tinyproxy proxy;
  ASSERT_TRUE(proxy.listening());
  TlsStreamPeer peer(stream_ca_);
  // Silent while the script loads, then naming the proxy.
  std::atomic<bool> loaded{false};
  const std::string named = "http://" + proxy.address();
  testing::FakePacEngine engine([&](const pac::PacQuery&) -> std::optional<pac::PacAnswer> {
    if (!loaded) return std::nullopt;
    return pac::PacAnswer(named);
  });
  NetConfig net;
  net.ca_file = stream_roots_;
  net.pac = std::make_shared<pac::PacResolver>("http://pac/", engine.take_sender(), core::system_clock(), 50ms);
  BeastWsConnector connector(stream_options(peer.base(), net));

  // While the script is still loading the engine does not answer: this attempt goes direct.
  expect_live_stream(connector);
  EXPECT_EQ(proxy.log().find("CONNECT " + peer.hostport()), std::string::npos) << proxy.log();
  // Loaded: the next attempt of the same session goes through the proxy it names.
  loaded = true;
  expect_live_stream(connector);
  EXPECT_NE(proxy.log().find("CONNECT " + peer.hostport()), std::string::npos) << proxy.log();
  net.pac.reset();
}

TEST_F(StreamBehindProxies, AProxyWithCredentialsAndAProxyOverTls) {
  const testing::TestCa ca;
  testing::Squid squid("alice", "s3cret", &ca);
  ASSERT_TRUE(squid.listening());
  TlsStreamPeer peer(stream_ca_);
  // One roots file for both: the stream server's CA and the TLS proxy's.
  const auto roots = dir_.add_file("roots.pem", testing::TempFolder::read(stream_roots_) +
                                                    testing::TempFolder::read(ca.ca_cert));
  struct Case {
    const char* what;
    std::string fixed_proxy;  // empty: the environment's
    std::string environment;
    bool connects;
  } cases[] = {
      {"fixed proxy with credentials", "http://alice:s3cret@" + squid.address(), "", true},
      {"environment proxy with credentials", "", "http://alice:s3cret@" + squid.address(), true},
      {"proxy over TLS", "https://alice:s3cret@" + squid.tls_address(), "", true},
      {"wrong password", "http://alice:wrong@" + squid.address(), "", false},
  };
  for (const auto& c : cases) {
    ScopedEnv via("https_proxy", c.environment);
    NetConfig net;
    net.ca_file = roots.string();
    if (!c.fixed_proxy.empty()) net.proxy = c.fixed_proxy;
    BeastWsConnector connector(stream_options(peer.base(), net));
    if (c.connects) {
      expect_live_stream(connector);
    } else {
      auto refused = connector.connect();
      ASSERT_FALSE(refused) << c.what;
      EXPECT_EQ(refused.error().kind, ConnError::Kind::Network) << c.what;
      EXPECT_NE(refused.error().text.find("407"), std::string::npos) << refused.error().text;
    }
  }
  EXPECT_TRUE(squid.logged("CONNECT " + peer.hostport() + " alice")) << squid.log();
}

TEST_F(StreamBehindProxies, TrustRootsAsTheHttpClientsHaveThem) {
  TlsStreamPeer peer(stream_ca_);
  const auto refused_root = dir_.add_file("refused.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  struct Case {
    const char* what;
    std::string ca_file;
    bool connects;
  } cases[] = {
      {"the configured extra roots", stream_roots_, true},
      // An unloadable file leaves the system's roots, as for the HTTP clients: the
      // server is reached and judged by them (this test CA is not one of them).
      {"a missing file", (dir_.path() / "missing.pem").string(), false},
      {"a file that is not PEM", dir_.add_file("noise.pem", "not a certificate").string(), false},
      {"a certificate the TLS layer refuses", refused_root.string(), false},
  };
  for (const auto& c : cases) {
    NetConfig net;
    net.ca_file = c.ca_file;
    BeastWsConnector connector(stream_options(peer.base(), net));
    auto connection = connector.connect();
    EXPECT_EQ(connection.ok(), c.connects) << c.what << ": " << (connection ? "" : connection.error().text);
    if (!connection) {
      EXPECT_NE(connection.error().text.find("SSL certificate problem"), std::string::npos)
          << c.what << ": " << connection.error().text;
    }
  }
}

}  // namespace
}  // namespace varnisk::net
