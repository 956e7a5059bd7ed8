#pragma once
// The relay's reading of one proxy request head, as pure functions: where the
// head ends, the request line, the target, the rewritten head that goes to the
// gateway, the relay's own secret, and the plain-text error answers.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace varnisk::securebrowser {

inline constexpr std::size_t kHeadReadSize = 2048;
inline constexpr std::size_t kHeadBufferLimit = 16384;
inline constexpr std::size_t kHeaderLineLimit = 100;
// The user name the secure-browser views answer the relay's challenge with.
inline constexpr std::string_view kRelayUser = "varnisk";

// The answer of a refused request: status text and body.
struct RelayRefusal {
  std::string status;
  std::string body;
  bool operator==(const RelayRefusal&) const = default;
};

// Where "\r\n\r\n" ends in `buffer` (the head's length), searching from three bytes
// before `previous_size`; none when it is not there yet.
std::optional<std::size_t> find_head_end(std::string_view buffer, std::size_t previous_size);

// The error answer: status line, plain-text headers, "Connection: close" and the body.
std::string plain_http_error(std::string_view status, std::string_view body);
// The relay's challenge for a request without its secret.
std::string proxy_auth_challenge();

// The Proxy-Authorization value a view sends for `secret`.
std::string relay_proxy_authorization(std::string_view secret);
// True when one "Proxy-Authorization" line of the head carries exactly `expected`.
bool head_carries_secret(std::string_view head, std::string_view expected);

// "http://" at the start, letters in any case.
bool is_http_absolute_target(std::string_view target);

// The head as the gateway gets it: request line unchanged, the browser's proxy
// credentials (and, except for CONNECT, its connection headers) dropped, the
// gateway's Proxy-Authorization added. `head` includes its final "\r\n\r\n".
Result<std::string, RelayRefusal> rewrite_request_head(std::string_view head, std::string_view authorization);

}  // namespace varnisk::securebrowser
