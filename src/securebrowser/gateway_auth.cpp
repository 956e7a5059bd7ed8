/*
 * Turns the gateway settings a page supplies into checked connection data, and reduces a URL to a
 * host that can be compared. Parsing is a chain of refusals, and the GatewayAuth is built only
 * after the last one, so a caller gets either a complete value or one short error text. The time
 * is passed in, which leaves the expiry check dependent on its arguments alone.
 */
#include "securebrowser/gateway_auth.h"

#include <boost/url/parse.hpp>

#include <algorithm>

#include "core/base64.h"
#include "core/text.h"
#include "core/time_format.h"

namespace varnisk::securebrowser {
namespace {

// 1..max characters of printable ASCII without space.
bool printable_token(std::string_view text, std::size_t max) {
  if (text.empty() || text.size() > max) return false;
  // Bytes of 0x80 and above fail whether char is signed (negative, below 0x21) or unsigned (above
  // 0x7E).
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

}  // namespace

std::chrono::system_clock::time_point unix_secs_to_system_time(std::uint64_t seconds) {
  return std::chrono::system_clock::time_point{} + std::chrono::seconds{static_cast<std::int64_t>(seconds)};
}

Result<GatewayAuth> parse_gateway_proxy(const GatewayArgs& args, std::chrono::system_clock::time_point now) {
  auto url = boost::urls::parse_absolute_uri(args.proxy_url);
  if (!url) return fail("invalid proxy url");
  const std::string scheme = core::ascii_lower(std::string(url->scheme()));
  if (scheme != "http" && scheme != "https") return fail("invalid proxy scheme");
  if (url->has_userinfo() || url->has_query() || url->has_fragment() ||
      !(url->encoded_path().empty() || url->encoded_path() == "/")) {
    return fail("invalid proxy url");
  }
  if (!url->has_authority() || url->encoded_host().empty()) return fail("invalid proxy host");
  // Basic credentials must never cross the network in the clear.
  if (scheme != "https") return fail("invalid proxy scheme");
  std::string host(url->encoded_host_address());
  // The relay hands this host to the resolver and to the TLS name check, and both take an IPv6
  // literal without brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::uint16_t port = 443;
  // A missing port, or a colon with nothing after it, keeps 443. port_number() gives 0 for a
  // number beyond 16 bits, so 70000 is refused here together with a literal 0.
  if (url->has_port() && !url->port().empty()) {
    if (url->port_number() == 0) return fail("invalid proxy port");
    port = url->port_number();
  }
  // Basic credentials are split at the first colon, so a colon in the username would move its tail
  // into the password. The password itself may contain colons.
  if (!printable_token(args.username, 256) || args.username.find(':') != std::string::npos ||
      !printable_token(args.password, 512)) {
    return fail("invalid credentials");
  }
  const auto expiry = core::parse_rfc3339(args.expires_at);
  if (!expiry) return fail("invalid expiry");
  // The cast drops fractions, so an expiry at 10.9 seconds counts as 10 and the credentials end
  // slightly early, not late.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(expiry->time_since_epoch()).count();
  if (whole < 0) return fail("invalid expiry");
  const auto expires = unix_secs_to_system_time(static_cast<std::uint64_t>(whole));
  if (!(now < expires)) return fail("credentials expired");

  GatewayAuth auth;
  auth.host = std::move(host);
  auth.port = port;
  auth.tls = true;
  auth.authorization = "Basic " + core::base64_encode(args.username + ":" + args.password);
  auth.expires = expires;
  return auth;
}

std::optional<std::string> normalize_host(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  std::string host(parsed->encoded_host());
  if (host.empty()) return std::nullopt;
  while (!host.empty() && host.front() == '[') host.erase(host.begin());
  while (!host.empty() && host.back() == ']') host.pop_back();
  while (!host.empty() && host.back() == '.') host.pop_back();
  return core::ascii_lower(std::move(host));
}

}  // namespace varnisk::securebrowser
