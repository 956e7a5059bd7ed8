/*
 * Reads proxy and bypass texts, matches hosts against a bypass list, and turns the desktop's
 * manual settings into proxy URLs. system_proxy_from writes the ignored hosts as one
 * comma-separated list, and system_proxy_for later gives that list to no_proxy_matches, so both
 * sides must agree on the entry format. Addresses are compared as parsed bytes, names as
 * lower-case text. Apart from the environment check, the results depend on the arguments alone.
 */
#include "net/proxy_rules.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <boost/url/parse.hpp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/text.h"

namespace varnisk::net {
namespace {

// An address as 16 bytes (IPv4 in the low 4) with its family, or none.
struct Address {
  // The bytes an IPv4 address leaves unused stay zero, so the defaulted comparison of all 16 holds
  // for both families.
  std::array<unsigned char, 16> bytes{};
  int family = 0;
  bool operator==(const Address&) const = default;
};

std::optional<Address> parse_address(const std::string& text) {
  Address a;
  if (inet_pton(AF_INET, text.c_str(), a.bytes.data()) == 1) {
    a.family = AF_INET;
    return a;
  }
  if (inet_pton(AF_INET6, text.c_str(), a.bytes.data()) == 1) {
    a.family = AF_INET6;
    return a;
  }
  return std::nullopt;
}

// Compares the first `bits` bits, whole bytes first. For a /20 the loop sees bits as 20, 12 and 4
// and uses the masks 0xFF, 0xFF and 0xF0. With 0 bits nothing is compared and everything matches.
// The caller must keep bits within the family's length, or i would run past the 16 bytes.
bool in_range(const Address& host, const Address& net, std::uint32_t bits) {
  for (std::size_t i = 0; bits > 0; ++i, bits = bits >= 8 ? bits - 8 : 0) {
    const unsigned mask = bits >= 8 ? 0xFF : (0xFF << (8 - bits)) & 0xFF;
    if ((host.bytes[i] & mask) != (net.bytes[i] & mask)) return false;
  }
  return true;
}

// A prefix length: digits with at most one leading "+", within 32 bits.
std::optional<std::uint32_t> parse_prefix_length(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so value is below 2^32 before the next multiplication and cannot
    // wrap, however long the text is.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

bool network_matches(std::string_view entry, std::size_t slash, const std::optional<Address>& host) {
  const auto net = parse_address(std::string(entry.substr(0, slash)));
  const auto bits = parse_prefix_length(entry.substr(slash + 1));
  // A host given by name has no address and matches no network, and the family check keeps an IPv4
  // prefix from being compared with IPv6 bytes.
  if (!net || !bits || !host || host->family != net->family) return false;
  return *bits <= (net->family == AF_INET ? 32u : 128u) && in_range(*host, *net, *bits);
}

bool domain_matches(std::string_view entry, std::string_view host) {
  while (entry.starts_with("*.")) entry.remove_prefix(2);
  while (entry.starts_with('.')) entry.remove_prefix(1);
  if (host == entry) return true;
  // The dot must stand right before the suffix: for "example.com", "a.example.com" has it at index
  // 1, while "badexample.com" has "d" at index 2 and does not match.
  return host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.';
}

// One trimmed, non-empty entry of the list against a host given in lower case without brackets.
// Out of line: inlined, g++ 12 reports a false over-read in its string code here.
[[gnu::noinline]] bool entry_matches(std::string_view raw_entry, const std::string& host,
                                     const std::optional<Address>& host_address) {
  const std::string entry = core::ascii_lower(raw_entry);
  if (entry == "*") return true;
  if (const auto slash = entry.find('/'); slash != std::string::npos) return network_matches(entry, slash, host_address);
  // An entry that parses as an address is settled here by value and never tried as a domain
  // suffix.
  if (const auto address = parse_address(entry)) return host_address && *address == *host_address;
  return domain_matches(entry, host);
}

}  // namespace

std::optional<std::string> usable_proxy_url(std::string_view text) {
  std::string candidate(core::trim_unicode_white_space(text));
  if (candidate.empty()) return std::nullopt;
  // The test is for "://" because a text such as "localhost:8080" would otherwise parse as a URI
  // with the scheme "localhost".
  if (candidate.find("://") == std::string::npos) candidate = "http://" + candidate;
  auto parsed = boost::urls::parse_uri(candidate);
  if (!parsed || parsed->encoded_host().empty()) return std::nullopt;
  const std::string scheme = core::ascii_lower(parsed->scheme());
  static constexpr std::array<std::string_view, 6> schemes = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
  if (std::find(schemes.begin(), schemes.end(), scheme) == schemes.end()) return std::nullopt;
  return candidate;
}

bool no_proxy_matches(std::string_view list, std::string_view host_text) {
  std::string host = core::ascii_lower(host_text);
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const auto host_address = parse_address(host);
  while (!list.empty()) {
    const auto comma = list.find(',');
    // After the last comma `comma` is npos, and substr then takes the whole rest.
    const auto entry = core::trim_unicode_white_space(list.substr(0, comma));
    if (!entry.empty() && entry_matches(entry, host, host_address)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

std::string url_host(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return {};
  std::string host = core::ascii_lower(parsed->encoded_host_address());
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

namespace {

// 253 is the longest host name DNS allows in text form. The character set also keeps out ":", "/"
// and "@", which would change the meaning of the URL built around the name.
bool is_host_name(std::string_view host) {
  return !host.empty() && host.size() <= 253 && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

// "scheme://host:port", IPv6 in brackets; none for a host that is neither a name nor an address.
std::optional<std::string> proxy_url(std::string_view scheme, const platform::ProxyServer& server) {
  if (server.host.empty() || server.port == 0) return std::nullopt;
  std::string host = server.host;
  if (parse_address(host) && host.find(':') != std::string::npos) {
    host = "[" + host + "]";
  } else if (!is_host_name(host)) {
    return std::nullopt;
  }
  return std::string(scheme) + "://" + host + ":" + std::to_string(server.port);
}

// "*.example.com" and ".example.com" both read as the domain and every name below it.
std::optional<std::string> bypass_entry(std::string_view ignored) {
  std::string entry(core::trim_ascii_white_space(ignored));
  // Only the star goes: "*.example.com" becomes ".example.com", whose dot domain_matches drops
  // later.
  if (entry.starts_with("*.")) entry.erase(0, 1);
  // A comma inside an entry would split it in two once the list is joined.
  if (entry.empty() || entry.find_first_of(", \t") != std::string::npos) return std::nullopt;
  return entry;
}

}  // namespace

std::optional<SystemProxy> system_proxy_from(const platform::DesktopProxySettings& settings) {
  if (!settings.manual) return std::nullopt;
  SystemProxy proxy;
  proxy.http = proxy_url("http", settings.http);
  // The scheme says how the proxy itself is reached, so the proxy for https requests is spoken to
  // over plain HTTP too.
  proxy.https = proxy_url("http", settings.https);
  // The desktop's SOCKS proxy resolves names itself.
  proxy.socks = proxy_url("socks5h", settings.socks);
  for (const auto& ignored : settings.ignore_hosts) {
    if (auto entry = bypass_entry(ignored)) proxy.bypass += (proxy.bypass.empty() ? "" : ",") + *entry;
  }
  return proxy;
}

std::optional<std::string> system_proxy_for(const SystemProxy& proxy, std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::nullopt;
  // The bypass list comes first, so it holds for the SOCKS proxy as well.
  if (no_proxy_matches(proxy.bypass, url_host(url))) return std::nullopt;
  const std::string scheme = core::ascii_lower(parsed->scheme());
  if (scheme == "https" && proxy.https) return proxy.https;
  if ((scheme == "https" || scheme == "http") && proxy.http) return proxy.http;
  return proxy.socks;
}

bool environment_names_a_proxy() {
  // HTTP_PROXY in capitals is not in the list because libcurl ignores it: CGI servers set that
  // name from a request header. A variable set to nothing counts as unset.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace varnisk::net
