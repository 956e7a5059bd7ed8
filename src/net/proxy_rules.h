#pragma once
// How proxy texts from the policy are read: the fixed proxy's URL rules and
// the NO_PROXY bypass convention (host names, domain suffixes, addresses,
// address ranges, "*").
#include <optional>
#include <string>
#include <string_view>

namespace varnisk::net {

// The proxy URL to hand to the HTTP client, or none when the text is not a usable proxy URL.
// A text without a scheme is read as "http://" followed by it.
std::optional<std::string> usable_proxy_url(std::string_view text);

// True when `host` (no brackets) is on the comma-separated bypass list.
bool no_proxy_matches(std::string_view list, std::string_view host);

// The host of a URL, lower case and without IPv6 brackets; empty when there is none.
std::string url_host(std::string_view url);

}  // namespace varnisk::net
