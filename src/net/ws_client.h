#pragma once
// The event-stream WebSocket: an upgraded HTTPS (or HTTP) GET on "/ws", direct
// or tunnelled through an HTTP proxy with CONNECT, verified against the system
// roots plus the configured extra roots.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/hub_port.h"

namespace varnisk::net {

inline constexpr std::size_t kWsMessageLimit = 4 * 1024 * 1024;
inline constexpr std::size_t kWsBufferBytes = 128 * 1024;

struct WsConnectOptions {
  std::string base_url;                        // the server address, no trailing "/"
  std::string token;
  std::string user_agent;
  std::optional<std::string> proxy;            // "http://host:port" chosen for base_url, if any
  std::vector<std::string> extra_root_files;   // PEM files trusted beside the system store
  std::chrono::milliseconds timeout{30000};    // connect, TLS and upgrade, each
};

struct WsEvent {
  enum class Kind {
    Text,     // a text message; `data` holds it
    Other,    // any other message or control frame (binary, ping, pong)
    Ended,    // the peer closed the stream
    Failed,   // the stream failed; `data` holds the error text
    Timeout,  // the deadline passed
    Woken,    // wake() was called
  };
  Kind kind = Kind::Timeout;
  std::string data;
};

class WsConnection {
 public:
  virtual ~WsConnection() = default;
  // Waits for the next message until the deadline (on the steady clock).
  virtual WsEvent next(std::chrono::steady_clock::time_point deadline) = 0;
  // From any thread: the waiting next() returns Woken (or the next call does).
  virtual void wake() = 0;
  // Sends a Close frame without a status code; failures are ignored.
  virtual void close() = 0;
};

class WsConnector {
 public:
  virtual ~WsConnector() = default;
  virtual Result<std::unique_ptr<WsConnection>, ConnError> connect() = 0;
};

// The request headers of the upgrade, in the order they are sent.
std::vector<std::pair<std::string, std::string>> ws_upgrade_headers(const WsConnectOptions& options,
                                                                    const std::string& host, const std::string& key);

class BeastWsConnector final : public WsConnector {
 public:
  explicit BeastWsConnector(WsConnectOptions options);
  Result<std::unique_ptr<WsConnection>, ConnError> connect() override;

 private:
  WsConnectOptions options_;
};

}  // namespace varnisk::net
