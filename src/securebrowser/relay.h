#pragma once
// The local relay to the secure gateway: an HTTP proxy on 127.0.0.1 that the
// gateway windows use. Each connection reads one request head, checks the
// relay's own secret and the gateway credentials, rewrites the head, connects
// to the gateway (TCP or TLS) and then copies bytes both ways until both sides
// are done, one fails, or the change signal is raised.
//
// Runs on the async runtime's io_context; every connection is a state machine
// on its own strand, one function per state (see RelayConnection in relay.cpp).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "core/clock.h"
#include "core/listener_set.h"
#include "core/result.h"
#include "securebrowser/gateway_auth.h"

namespace varnisk::securebrowser {

// Connections that showed the relay's secret; others hold none, so a local
// program that opens connections and never authenticates cannot use them up.
inline constexpr std::size_t kRelayPermits = 256;
inline constexpr std::chrono::milliseconds kAcceptPause{50};
// The whole head must arrive within this: the browser sends it at once, and a
// connection that stays silent gives its socket back soon.
inline constexpr std::chrono::seconds kHeadTimeout{5};
inline constexpr std::chrono::seconds kConnectTimeout{15};
inline constexpr std::chrono::seconds kHandshakeTimeout{15};
inline constexpr std::size_t kCopyBufferSize = 8192;
inline constexpr int kListenBacklog = 128;

// The one credentials slot of a relay: read at accept time, swapped by the
// secure browser. The write lock is held only for the swap.
class CredentialsSlot {
 public:
  std::shared_ptr<const GatewayAuth> read() const;
  void set(std::optional<GatewayAuth> auth);

 private:
  mutable std::shared_mutex mutex_;
  std::shared_ptr<const GatewayAuth> auth_;
};

// A counter that every relay connection watches; raising it ends the tunnels
// that were running (or about to run) when it rose.
class ChangeSignal {
 public:
  std::uint64_t value() const;
  // Adds one and tells every subscriber (outside the lock).
  void notify();
  std::uint64_t subscribe(std::function<void()> on_change);
  void unsubscribe(std::uint64_t id);

 private:
  mutable std::mutex mutex_;
  std::uint64_t value_ = 0;
  core::ListenerSet listeners_;
};

// Deadlines of the relay. The desktop uses Asio's steady timers; tests use a
// timer service driven by a manual clock.
class RelayTimer {
 public:
  virtual ~RelayTimer() = default;
  virtual void cancel() = 0;
};
class RelayTimers {
 public:
  virtual ~RelayTimers() = default;
  // Calls `on_expiry` on `executor` after `delay` unless cancelled first.
  virtual std::shared_ptr<RelayTimer> start(const boost::asio::any_io_executor& executor,
                                            std::chrono::milliseconds delay, std::function<void()> on_expiry) = 0;
};
std::shared_ptr<RelayTimers> asio_relay_timers();

// What the listener hands every connection.
struct RelayContext {
  std::shared_ptr<CredentialsSlot> credentials;
  std::shared_ptr<ChangeSignal> changes;
  std::shared_ptr<boost::asio::ssl::context> tls;  // none when it could not be built
  // The Proxy-Authorization value the secure-browser views answer the relay's
  // challenge with; other local programs cannot use the relay.
  std::string proxy_authorization;
  const core::Clock* clock = &core::system_clock();  // the wall clock for the credentials' expiry
  std::shared_ptr<RelayTimers> timers = asio_relay_timers();
  std::size_t permits = kRelayPermits;
};

// TLS 1.2 and 1.3 toward the gateway, verified against the system store plus
// the extra roots of `ca_file` (at most 1 MiB; unusable files add nothing).
// Logs "TLS yapılandırılamadı: {}" and gives none when it cannot be built.
std::shared_ptr<boost::asio::ssl::context> build_gateway_tls(const std::optional<std::filesystem::path>& ca_file);

// A TCP acceptor on 127.0.0.1 with a port the system chose; the system's error text otherwise.
Result<boost::asio::ip::tcp::acceptor> open_relay_listener(boost::asio::io_context& io);

// Starts the listener task: it accepts until the io_context stops.
void sb_relay_listen(boost::asio::ip::tcp::acceptor acceptor, RelayContext context);

// A DNS name or an IP address that TLS can verify.
bool is_valid_tls_server_name(std::string_view host);

// A fresh random secret for one relay (URL-safe text).
std::string new_relay_secret();

}  // namespace varnisk::securebrowser
