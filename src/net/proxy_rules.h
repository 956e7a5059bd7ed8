#pragma once
// How proxy texts from the policy are read: the fixed proxy's URL rules and
// the bypass list (host names, domain suffixes, addresses, address ranges, "*").
#include <optional>
#include <string>
#include <string_view>

#include "net/net_config.h"
#include "platform/proxy_settings.h"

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

// The desktop's manual proxy as the HTTP clients use it; none unless the desktop is in
// manual mode. A proxy whose host is not a host name or an address counts as unset; an
// ignored host that cannot be written in the NO_PROXY convention is left out.
std::optional<SystemProxy> system_proxy_from(const platform::DesktopProxySettings& settings);

// Where the desktop's manual settings send a request: the https proxy for https (else the
// http proxy), the http proxy for http, else the SOCKS proxy; none (direct) for a host on
// the bypass list or when no proxy fits.
std::optional<std::string> system_proxy_for(const SystemProxy& proxy, std::string_view url);

// True when the environment names a proxy the HTTP client itself would use (http_proxy,
// https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY): it then wins over the desktop's settings.
bool environment_names_a_proxy();

}  // namespace varnisk::net
