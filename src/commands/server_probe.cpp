/*
 * Tests reachability by resolving a host and trying a plain TCP connection to each address until
 * one succeeds. The caller's thread waits while the blocking work runs on the runtime's pool.
 */
#include "commands/server_probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <memory>

#include "core/unique_fd.h"
#include "core/url.h"

namespace varnisk::commands {
namespace {

struct AddrinfoFree {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

// The non-blocking socket lets poll bound the wait, and the descriptor is closed on each return
// path. EINPROGRESS means the attempt is under way; another errno ends it.
bool connects_within(const addrinfo& address, std::chrono::milliseconds limit) {
  core::UniqueFd sock(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
  if (!sock) return false;
  if (::connect(sock.get(), address.ai_addr, address.ai_addrlen) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd waiting{sock.get(), POLLOUT, 0};
  int ready = 0;
  // A signal can interrupt poll without saying anything about the connection, so the wait is
  // repeated.
  do {
    ready = ::poll(&waiting, 1, static_cast<int>(limit.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  // POLLOUT also reports a failed attempt, so SO_ERROR has to tell success from, say, a refused
  // connection.
  int error = 0;
  socklen_t length = sizeof error;
  return ::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

}  // namespace

Status probe_server_reachable(const std::string& host, std::uint16_t port, std::chrono::milliseconds per_address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &raw) != 0) return fail("unreachable");
  std::unique_ptr<addrinfo, AddrinfoFree> addresses(raw);
  // The limits add up: three silent addresses at the default take about 15 seconds.
  for (const addrinfo* a = addresses.get(); a; a = a->ai_next) {
    if (connects_within(*a, per_address)) return {};
  }
  return fail("unreachable");
}

Status probe_server(core::AsyncRuntime& runtime, std::string_view address) {
  const auto origin = core::origin_of(address);
  if (!origin || origin->host.empty()) return fail("invalid");
  const std::uint16_t port = origin->port.value_or(443);
  const std::string host = origin->host;
  // Host and port are captured by value because the probe runs on another thread.
  auto probe = runtime.run_blocking([host, port] { return probe_server_reachable(host, port); });
  try {
    return probe.get();
  } catch (const std::future_error& e) {  // the runtime shut down before the probe ran
    return fail(std::string(e.what()));
  }
}

}  // namespace varnisk::commands
