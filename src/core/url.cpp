/*
 * Splits URLs into origins, compares and prints them, and escapes or unescapes text for paths,
 * queries and forms. origin_of() is the base for the comparisons: it lowers case and fills in the
 * default port, so plain equality of two Origins is enough. The escapers differ in what they leave
 * alone: form_encode() keeps "*" and writes a space as "+", percent_encode() keeps "~" and writes
 * "%20".
 */
#include "core/url.h"

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <cctype>

#include "core/text.h"

namespace varnisk::core {
namespace {

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

}  // namespace

void append_percent_escape(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

std::string local_page_url(std::string_view path) {
  return std::string(kLocalScheme) + "://" + std::string(kLocalHost) + std::string(path);
}

std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                       c == '-' || c == '.' || c == '_';
    if (plain) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      append_percent_escape(out, c);
    }
  }
  return out;
}

std::optional<Origin> origin_of(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  Origin origin;
  origin.scheme = ascii_lower(parsed->scheme());
  std::string host(parsed->encoded_host_address());
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  origin.host = ascii_lower(host);
  // A colon with no digits after it counts as no port, so the scheme's default applies.
  if (parsed->has_port() && !parsed->port().empty()) {
    const auto number = parsed->port_number();
    // port_number() also gives 0 for a number that does not fit 16 bits, such as 65536; comparing
    // the text tells that from a real port 0.
    if (number == 0 && parsed->port() != "0") return std::nullopt;  // out of range
    origin.port = number;
  } else {
    origin.port = default_port(origin.scheme);
  }
  return origin;
}

std::string origin_text(const Origin& origin) {
  // Only an IPv6 address contains a colon. It gets back the brackets that Origin leaves out, or
  // its colons would read as a port separator.
  std::string host = origin.host.find(':') != std::string::npos ? "[" + origin.host + "]" : origin.host;
  std::string out = origin.scheme + "://" + host;
  if (origin.port && origin.port != default_port(origin.scheme)) out += ":" + std::to_string(*origin.port);
  return out;
}

bool is_same_origin(std::string_view server, std::string_view url) {
  auto a = origin_of(server);
  auto b = origin_of(url);
  return a && b && *a == *b;
}

bool is_internal_url(std::string_view url) {
  auto origin = origin_of(url);
  // The local scheme has no default port, so a port here means one was written in the URL, and
  // that is refused.
  return origin && origin->scheme == kLocalScheme && origin->host == kLocalHost && !origin->port;
}

std::string file_url(std::string_view absolute_path) {
  std::string out = "file://";
  std::size_t start = 0;
  while (start < absolute_path.size()) {
    auto end = absolute_path.find('/', start + 1);
    if (end == std::string_view::npos) end = absolute_path.size();
    out += "/" + boost::urls::encode(absolute_path.substr(start + 1, end - start - 1), boost::urls::pchars);
    start = end;
  }
  if (absolute_path.empty()) out += "/";
  return out;
}

std::string percent_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      append_percent_escape(out, c);
    }
  }
  return out;
}

bool is_loopback_host(std::string_view host) {
  const std::string h = ascii_lower(host);
  if (h == "localhost" || h == "::1" || h == "[::1]") return true;
  // 127.0.0.0/8 in dotted-quad form.
  auto parsed = boost::urls::parse_ipv4_address(h);
  return parsed && (parsed->to_uint() >> 24) == 127;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text; a "%" or "%4" at the end falls through and is copied
    // as it is.
    const int high = text[i] == '%' && i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
    const int low = high >= 0 ? hex_digit_value(text[i + 2]) : -1;
    if (low >= 0) {
      out += static_cast<char>(high * 16 + low);
      // Skips the two digits, so decoded output is not decoded again: "%2541" becomes "%41", not
      // "A".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string form_decode(std::string_view text) {
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '+', ' ');  // an encoded "+" is "%2B" and stays one
  std::string out = percent_decode(spaced);
  return is_valid_utf8(out) ? out : to_valid_utf8(out);
}

}  // namespace varnisk::core
