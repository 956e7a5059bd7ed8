/*
 * Reduces a typed server address to scheme, host and optional port, or to one of three fixed error
 * words. normalize_server_url tidies the text, supplies https when no scheme is given, cuts out
 * the authority and passes its pieces to parse_host and parse_port; path, query and fragment are
 * dropped. parse_host takes bracketed text as IPv6, and maps other names to ASCII before deciding
 * whether they are IPv4. The rule that plain http is for loopback only runs last, on the
 * normalised host.
 */
#include "core/server_url.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <boost/url/grammar/parse.hpp>
#include <boost/url/rfc/ipv6_address_rule.hpp>
#include <idn2.h>

#include "core/text.h"
#include "core/url.h"

namespace varnisk::core {
namespace {

constexpr const char* kEmpty = "empty";
constexpr const char* kInvalid = "invalid";
constexpr const char* kHttpsRequired = "https-required";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Characters no domain may hold once it is in ASCII form.
bool is_forbidden_domain_char(unsigned char c) {
  // c is unsigned for this test: as a signed char, a byte from 0x80 up would be negative and count
  // as a control character.
  if (c <= 0x20 || c == 0x7F || c == '%') return true;
  constexpr std::string_view forbidden = "#/:<>?@[\\]^|";
  return forbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// Empty parts are kept, so "a..b" gives three, and the result holds at least one part, which lets
// callers use back() unchecked.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// One part of a browser-style IPv4 address: decimal, 0x-hex or 0-octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // A lone "0" is too short for either prefix and stays decimal. "0x" with nothing after it loses
  // its prefix, skips the loop and counts as 0.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = hex_digit_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * radix + digit;
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // stays out of range without overflowing
  }
  return value;
}

// Judges the last label alone, past one trailing dot. "a.0x10" thus counts as numeric and
// parse_ipv4 rejects it, instead of it passing as a domain. The all-digits test also catches "09",
// which does not parse as octal.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  const auto last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(kInvalid);
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return fail(kInvalid);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail(kInvalid);
  }
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail(kInvalid);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// "[...]" in the browser's form: lower-case hex, the first longest run of two or more
// zero pieces compressed to "::".
Result<std::string> parse_ipv6(std::string_view inside) {
  auto parsed = boost::urls::grammar::parse(inside, boost::urls::ipv6_address_rule);
  if (!parsed) return fail(kInvalid);
  const auto bytes = parsed->to_bytes();
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
  // Starting at length 1 with a strict comparison keeps a single zero piece written out and lets
  // the earlier of two equal runs win.
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_len) best_start = i, best_len = j - i;
    // On a non-zero piece j has not moved, so step by one or the loop would never end.
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      // An earlier piece has already written its own colon, so one more completes the pair. For
      // ::1 the run starts at 0 with length 7: "::" is written, i moves to 6, the loop steps it to
      // 7 and "1" follows.
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", pieces[i]);
    out += buf;
    if (i != 7) out += ":";
  }
  return out + "]";
}

struct Idn2Free {
  void operator()(char* p) const { idn2_free(p); }
};

// International names in their ASCII form, mapped the way browsers map them.
Result<std::string> domain_to_ascii(const std::string& domain) {
  const bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string out;
  if (ascii && domain.find("xn--") == std::string::npos && domain.find("XN--") == std::string::npos) {
    out = ascii_lower(domain);
  } else {
    char* raw = nullptr;
    const int rc = idn2_to_ascii_8z(domain.c_str(), &raw, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    // Takes ownership before rc is checked, so the failure exit frees the string too.
    std::unique_ptr<char, Idn2Free> owned(raw);
    if (rc != IDN2_OK || !owned) return fail(kInvalid);
    out = ascii_lower(owned.get());
  }
  if (out.empty()) return fail(kInvalid);
  // Checked on the final ASCII text, so characters produced by decoding or mapping are judged as
  // well.
  for (char c : out) {
    if (is_forbidden_domain_char(static_cast<unsigned char>(c))) return fail(kInvalid);
  }
  return out;
}

Result<std::string> parse_host(std::string_view text) {
  if (text.empty()) return fail(kInvalid);
  if (text.front() == '[') {
    if (text.size() < 2 || text.back() != ']') return fail(kInvalid);
    return parse_ipv6(text.substr(1, text.size() - 2));
  }
  auto domain = domain_to_ascii(percent_decode(text));
  if (!domain) return domain;
  // Tested after the mapping, so full-width digits, by then plain ones, are also read as IPv4.
  if (ends_in_number(*domain)) return parse_ipv4(*domain);
  return domain;
}

// The views point into the text given to split_authority, which must outlive them. For "host:" the
// port is set but empty, and parse_port treats that like no port.
struct Authority {
  bool has_userinfo = false;
  std::string_view host;
  std::optional<std::string_view> port;
};

Authority split_authority(std::string_view authority) {
  Authority out;
  // The last '@' ends the user part: "a@b@host" has the host "host".
  const auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    // "@host" and ":@host" carry an empty user and no password, as a browser reads them.
    const auto userinfo = authority.substr(0, at);
    out.has_userinfo = !userinfo.empty() && userinfo != ":";
    authority.remove_prefix(at + 1);
  }
  const auto bracket_end = authority.rfind(']');
  const auto colon = authority.rfind(':');
  // Colons inside brackets belong to the IPv6 address: "[::1]" has no port, "[::1]:8080" has one.
  if (colon != std::string_view::npos && (bracket_end == std::string_view::npos || colon > bracket_end)) {
    out.port = authority.substr(colon + 1);
    authority = authority.substr(0, colon);
  }
  out.host = authority;
  return out;
}

// The port as written, or none when it is missing or the scheme's default.
Result<std::optional<unsigned>> parse_port(std::optional<std::string_view> text, unsigned default_port) {
  if (!text || text->empty()) return std::optional<unsigned>{};
  unsigned value = 0;
  for (char c : *text) {
    if (!is_digit(c)) return fail(kInvalid);
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so value never exceeds 655359 and cannot overflow.
    if (value > 65535) return fail(kInvalid);
  }
  if (value == default_port) return std::optional<unsigned>{};
  return std::optional<unsigned>{value};
}

bool is_strict_loopback(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

std::string remove_tabs_and_newlines(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

}  // namespace

Result<std::string> normalize_server_url(std::string_view input) {
  const auto trimmed = trim_unicode_white_space(input);
  if (trimmed.empty()) return fail(kEmpty);
  std::string text = remove_tabs_and_newlines(trimmed);
  // Without the prefix, "localhost:8080" would be read as having the scheme "localhost". It also
  // guarantees that the search for a colon below succeeds.
  if (text.find("://") == std::string::npos) text = "https://" + text;

  const auto colon = text.find(':');
  const std::string_view scheme_text = std::string_view(text).substr(0, colon);
  if (scheme_text.empty() || !is_alpha(scheme_text.front()) ||
      !std::all_of(scheme_text.begin(), scheme_text.end(),
                   [](char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; })) {
    return fail(kInvalid);
  }
  const std::string scheme = ascii_lower(scheme_text);
  // ftp, ws and every other scheme end here; a browser would parse them, but no server lives there.
  if (scheme != "http" && scheme != "https") return fail(kInvalid);

  std::string_view rest = std::string_view(text).substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  // A backslash ends the authority just as a slash does; with no match, npos makes substr take the
  // whole rest.
  const auto authority_end = rest.find_first_of("/\\?#");
  const auto authority = split_authority(rest.substr(0, authority_end));

  auto host = parse_host(authority.host);
  if (!host) return host;
  auto port = parse_port(authority.port, scheme == "https" ? 443 : 80);
  if (!port) return fail(port.error());
  if (authority.has_userinfo) return fail(kInvalid);
  if (scheme == "http" && !is_strict_loopback(*host)) return fail(kHttpsRequired);

  std::string out = scheme + "://" + *host;
  if (*port) out += ":" + std::to_string(**port);
  return out;
}

}  // namespace varnisk::core
