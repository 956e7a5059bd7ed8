#pragma once
// The secure gateway's settings as a page hands them over, checked and turned
// into what the relay presents to the gateway.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace varnisk::securebrowser {

// The gateway's URL and Basic credentials with their expiry, as the page gave them.
struct GatewayArgs {
  std::string proxy_url;
  std::string username;
  std::string password;
  std::string expires_at;  // RFC 3339
};

// Accepted gateway settings; immutable once built and shared read-only.
struct GatewayAuth {
  std::string host;  // IPv6 literals without brackets
  std::uint16_t port = 0;
  bool tls = false;
  std::string authorization;  // the Proxy-Authorization value, "Basic ..."
  std::chrono::system_clock::time_point expires;
};

// Checks the arguments against `now`: "invalid proxy url", "invalid proxy scheme",
// "invalid proxy host", "invalid proxy port", "invalid credentials", "invalid expiry",
// "credentials expired". The credentials are Basic: a gateway reached over plain
// http would carry them in the clear, so only https gateways are accepted.
Result<GatewayAuth> parse_gateway_proxy(const GatewayArgs& args, std::chrono::system_clock::time_point now);

std::chrono::system_clock::time_point unix_secs_to_system_time(std::uint64_t seconds);

// The URL's host without IPv6 brackets and trailing dots, ASCII letters in lower
// case; none when the URL has no host.
std::optional<std::string> normalize_host(std::string_view url);

}  // namespace varnisk::securebrowser
