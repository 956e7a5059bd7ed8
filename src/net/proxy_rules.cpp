#include "net/proxy_rules.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <boost/url/parse.hpp>
#include <cstdlib>
#include <cstring>

#include "core/text.h"

namespace varnisk::net {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// An address as 16 bytes (IPv4 in the low 4) with its family, or none.
struct Address {
  std::array<unsigned char, 16> bytes{};
  int family = 0;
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

bool in_range(const Address& host, const Address& net, int bits) {
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    const unsigned mask = bits >= 8 ? 0xFF : (0xFF << (8 - bits)) & 0xFF;
    if ((host.bytes[i] & mask) != (net.bytes[i] & mask)) return false;
  }
  return true;
}

// Out of line: inlined, g++ 12 reports a false over-read in its string code here.
[[gnu::noinline]] bool entry_matches(std::string_view entry, const std::string& host) {
  std::string e = core::ascii_lower(entry);
  if (e == "*") return true;
  if (auto at = std::find(e.begin(), e.end(), '/'); at != e.end()) {
    const auto slash = static_cast<std::size_t>(at - e.begin());
    auto net = parse_address(e.substr(0, slash));
    auto addr = parse_address(host);
    const std::string bits_text = e.substr(slash + 1);
    if (!net || !addr || net->family != addr->family || bits_text.empty() || bits_text.size() > 3) return false;
    const int bits = std::stoi(bits_text);
    return bits <= (net->family == AF_INET ? 32 : 128) && in_range(*addr, *net, bits);
  }
  if (e.size() > 1 && e.front() == '[' && e.back() == ']') e = e.substr(1, e.size() - 2);
  if (!e.empty() && e.front() == '.') e.erase(0, 1);
  if (e.empty()) return false;
  if (host == e) return true;
  return host.size() > e.size() && host.ends_with(e) && host[host.size() - e.size() - 1] == '.';
}

}  // namespace

std::optional<std::string> usable_proxy_url(std::string_view text) {
  std::string candidate(trim(text));
  if (candidate.empty()) return std::nullopt;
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
  while (!list.empty()) {
    const auto comma = list.find(',');
    const auto entry = trim(list.substr(0, comma));
    if (!entry.empty() && entry_matches(entry, host)) return true;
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
  if (entry.starts_with("*.")) entry.erase(0, 1);
  if (entry.empty() || entry.find_first_of(", \t") != std::string::npos) return std::nullopt;
  return entry;
}

}  // namespace

std::optional<SystemProxy> system_proxy_from(const platform::DesktopProxySettings& settings) {
  if (!settings.manual) return std::nullopt;
  SystemProxy proxy;
  proxy.http = proxy_url("http", settings.http);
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
  if (no_proxy_matches(proxy.bypass, url_host(url))) return std::nullopt;
  const std::string scheme = core::ascii_lower(parsed->scheme());
  if (scheme == "https" && proxy.https) return proxy.https;
  if ((scheme == "https" || scheme == "http") && proxy.http) return proxy.http;
  return proxy.socks;
}

bool environment_names_a_proxy() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace varnisk::net
