#pragma once
// The event-stream WebSocket: an upgraded HTTPS (or HTTP) GET on "/ws". The
// connection itself is opened by the account's HTTP/1.1 client for every
// attempt, so the stream reaches the server exactly as the API requests do: the
// proxy chosen at that moment (fixed, PAC, or the system's lookup with its
// environment variables), proxies over TLS or with credentials, and the same
// trust roots. Beast's WebSocket then runs over that connection.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/hub_port.h"
#include "net/http_client.h"

namespace varnisk::net {

inline constexpr std::size_t kWsMessageLimit = 4 * 1024 * 1024;
inline constexpr std::size_t kWsBufferBytes = 128 * 1024;

struct WsConnectOptions {
  std::string base_url;                        // the server address, no trailing "/"
  std::string token;
  std::string user_agent;
  HttpClientHandle client;                // opens the connection: proxy, TLS and trust roots
  std::chrono::milliseconds timeout{30000};    // the upgrade once connected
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
