/*
 * Turns the raw text of one proxy request head into either a head for the gateway or a refusal,
 * with no sockets and no state of its own. The caller first looks for the end of the head as bytes
 * arrive, then tests it for the relay's secret, and then has it validated and rewritten in one
 * pass. Parsing works on string views into the caller's buffer, so that buffer must stay unchanged
 * while a call runs. The remaining functions build the complete error and challenge answers.
 */
#include "securebrowser/relay_head.h"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <charconv>
#include <vector>

#include <openssl/crypto.h>

#include "core/base64.h"
#include "core/text.h"

namespace varnisk::securebrowser {
namespace {

RelayRefusal bad_request(std::string body) { return {"400 Bad Request", std::move(body)}; }

// Empty parts are kept and there is at least one part, which is why callers may take front()
// unchecked: "A  B" split at " " gives "A", "" and "B". The separator must not be empty, or
// `start` would never advance.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

struct RequestLine {
  std::string_view method;
  std::string_view target;
};

// Exactly two single spaces are accepted, since a doubled space yields four parts. Only the start
// of the version is tested, so HTTP/1.0 and HTTP/1.1 both pass while HTTP/2 does not.
std::optional<RequestLine> parse_request_line(std::string_view line) {
  const auto parts = split(line, " ");
  if (parts.size() != 3) return std::nullopt;
  const auto method = parts[0];
  if (method.empty() || !std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    return std::nullopt;
  }
  if (!parts[2].starts_with("HTTP/1.")) return std::nullopt;
  return RequestLine{method, parts[1]};
}

bool valid_connect_authority(std::string_view target) {
  // The last colon divides host and port because an IPv6 host has colons itself: "[::1]:443" gives
  // "[::1]" and "443".
  const auto colon = target.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = target.substr(0, colon);
  std::string_view port = target.substr(colon + 1);
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  if (host.empty() || !std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == ':';
      })) {
    return false;
  }
  if (port.starts_with('+')) port.remove_prefix(1);
  if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  unsigned value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  // A digit run too long for `unsigned` comes back as an error, and 0 or 65536 fails the range
  // test.
  return error == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

bool valid_absolute_target(std::string_view target) {
  auto url = boost::urls::parse_absolute_uri(target);
  if (!url || core::ascii_lower(url->scheme()) != "http" || !url->has_authority() || url->encoded_host().empty()) {
    return false;
  }
  return is_http_absolute_target(target);
}

}  // namespace

std::optional<std::size_t> find_head_end(std::string_view buffer, std::size_t previous_size) {
  // The terminator can be cut by a read. If 10 bytes ended in "\r\n\r" and the next read starts
  // with "\n", the search starts at 7, matches there and gives 11.
  const std::size_t from = previous_size >= 3 ? previous_size - 3 : 0;
  const auto at = buffer.find("\r\n\r\n", from);
  if (at == std::string_view::npos) return std::nullopt;
  return at + 4;
}

std::string plain_http_error(std::string_view status, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

std::string proxy_auth_challenge() {
  // The answer closes the connection, so the browser's second try with credentials arrives on a
  // new one.
  const std::string_view body = "proxy authentication required";
  return "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"varnisk\"\r\n"
         "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

std::string relay_proxy_authorization(std::string_view secret) {
  return "Basic " + core::base64_encode(std::string(kRelayUser) + ":" + std::string(secret));
}

bool head_carries_secret(std::string_view head, std::string_view expected) {
  bool found = false;
  for (auto line : split(head, "\r\n")) {
    const auto colon = line.find(':');
    // The request line passes through here too: "CONNECT host:443 HTTP/1.1" yields the name
    // "connect host", which does not match.
    if (colon == std::string_view::npos || core::ascii_lower(line.substr(0, colon)) != "proxy-authorization") continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Compared in constant time: the secret is all that keeps other local programs out.
    if (value.size() == expected.size() && CRYPTO_memcmp(value.data(), expected.data(), value.size()) == 0) {
      found = true;
    }
  }
  return found;
}

bool is_http_absolute_target(std::string_view target) {
  if (target.size() < 7) return false;
  return core::ascii_lower(target.substr(0, 7)) == "http://";
}

Result<std::string, RelayRefusal> rewrite_request_head(std::string_view head, std::string_view authorization) {
  if (!core::is_valid_utf8(head) || !head.ends_with("\r\n\r\n")) return fail(bad_request("bad request"));
  // The final four bytes are cut first; otherwise split would yield two empty lines at the end,
  // and the header loop refuses a line without a colon.
  const auto lines = split(head.substr(0, head.size() - 4), "\r\n");
  const auto request = parse_request_line(lines.front());
  if (!request) return fail(bad_request("bad request"));
  const bool connect = request->method == "CONNECT";
  if (connect ? !valid_connect_authority(request->target) : !valid_absolute_target(request->target)) {
    return fail(bad_request("bad target"));
  }
  std::string out(lines.front());
  out += "\r\n";
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // Index 0 is the request line, so 100 header lines pass and the 101st is refused. Lines
    // dropped further down count as well.
    if (i > kHeaderLineLimit) return fail(bad_request("too many headers"));
    const auto line = lines[i];
    const auto colon = line.find(':');
    // A lone CR or LF survives the split at "\r\n"; it is refused because the gateway could take
    // it for a line break and see a header that was not checked here.
    if (colon == std::string_view::npos || colon == 0 || line.substr(0, colon).find(' ') != std::string_view::npos ||
        line.find_first_of("\r\n") != std::string_view::npos) {
      return fail(bad_request("bad header"));
    }
    const std::string name = core::ascii_lower(line.substr(0, colon));
    // The browser's value holds the relay's own secret, which must not travel to the gateway.
    if (name == "proxy-authorization") continue;
    // A plain request gets "Connection: close" in place of these. Only the first head of a
    // connection is rewritten, so a second request on it would go out without the gateway's
    // credentials.
    if (!connect && (name == "proxy-connection" || name == "connection" || name == "keep-alive")) continue;
    out += line;
    out += "\r\n";
  }
  out += "Proxy-Authorization: ";
  // Inserted as given, so the caller must pass a value without line breaks.
  out += authorization;
  out += "\r\n";
  if (!connect) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

}  // namespace varnisk::securebrowser
