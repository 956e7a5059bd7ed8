#pragma once
// How proxy texts from the policy are read: the fixed proxy's URL rules and
// the bypass list (host names, domain suffixes, addresses, address ranges, "*").
#include <optional>
#include <string>
#include <string_view>

namespace varnisk::net {

// The proxy URL to hand to the HTTP client, or none when the text is not a usable proxy URL.
// A text without a scheme is read as "http://" followed by it.
std::optional<std::string> usable_proxy_url(std::string_view text);

// True when `host` is on the comma-separated bypass list. The host loses its "[" "]" and
// is compared in lower case; each entry is trimmed and lower-cased, empty ones skipped:
//   "*"             every host;
//   "ADDR/BITS"     an IPv4 (BITS <= 32) or IPv6 (BITS <= 128) network, for address hosts
//                   of its family; BITS is digits with one optional leading "+";
//   an address      the same address (by value, so "::1" and "0::1" are one);
//   a domain        the domain and its subdomains; leading "*." and "." are ignored.
// Anything else in an entry never matches.
bool no_proxy_matches(std::string_view list, std::string_view host);

// The host of a URL, lower case and without IPv6 brackets; empty when there is none.
std::string url_host(std::string_view url);

}  // namespace varnisk::net
