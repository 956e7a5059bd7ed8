#pragma once
// URL tests shared by the shell, the admission rules and the commands.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnisk::core {

// The program's local pages are served on this scheme and host alone, e.g.
// "varnisk://localhost/index.html"; no http(s) host counts as local.
inline constexpr std::string_view kLocalScheme = "varnisk";
inline constexpr std::string_view kLocalHost = "localhost";
std::string local_page_url(std::string_view path);  // path starts with "/"

// One value of a form-encoded query: space as "+", everything but ASCII
// letters, digits and "*-._" percent-encoded byte by byte.
std::string form_encode(std::string_view text);
// One encoded name or value back: "+" is a space, "%" and two hex digits a byte, a "%"
// without them stays as it is; bytes that are not UTF-8 afterwards become U+FFFD.
std::string form_decode(std::string_view text);

struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 without brackets
  std::optional<std::uint16_t> port;  // the effective port: explicit, else the scheme's default
  bool operator==(const Origin&) const = default;
};

// The origin of an absolute URL with an authority, or none.
std::optional<Origin> origin_of(std::string_view url);
// "scheme://host[:port]" with the port only when it is not the scheme's default.
std::string origin_text(const Origin& origin);

// True when `url` has the origin of the server address (scheme, host and effective port equal).
bool is_same_origin(std::string_view server, std::string_view url);
// True for the program's own local pages.
bool is_internal_url(std::string_view url);
// "file://" and an absolute path of this system, each segment percent-encoded.
std::string file_url(std::string_view absolute_path);
// The text with every byte but the unreserved characters (letters, digits, "-", ".", "_", "~")
// written as "%XX", for a path segment or a query value.
std::string percent_encode(std::string_view text);
// One byte as "%XX" (upper-case hex digits), for escapers with rules of their own.
void append_percent_escape(std::string& out, unsigned char byte);
// Each "%" with two hex digits after it becomes that byte; everything else, a "%" without
// them included, stays as it is. The bytes are not checked as UTF-8.
std::string percent_decode(std::string_view text);

// "localhost", "127.0.0.0/8" and "::1".
bool is_loopback_host(std::string_view host);

}  // namespace varnisk::core
