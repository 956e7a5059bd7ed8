#pragma once
// What a PAC script can call beyond the language: the three native host
// functions (__pacResolve, __pacMyIp, __pacLog) and the helper prelude written
// on top of them. Everything here runs on the PAC thread only.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"

extern "C" {
#include "quickjs.h"
}

namespace varnisk::pac {

// The system's view of the network, replaceable so tests need no real DNS.
struct PacHostHooks {
  // Addresses of a host name in the resolver's order (IPv4 and IPv6 as text); empty on failure.
  std::function<std::vector<std::string>(const std::string& host)> resolve;
  // The local address a UDP socket would use towards `target` ("ip:port"), or none.
  std::function<std::optional<std::string>(const std::string& target)> local_address_towards;
};
PacHostHooks system_pac_host_hooks();

// Private caches of one engine context; a reloaded script starts with empty ones.
struct PacHostState {
  PacHostHooks hooks;
  const core::Clock* clock;
  std::map<std::pair<std::string, bool>, std::pair<std::optional<std::string>, std::chrono::steady_clock::time_point>>
      dns_cache;
  std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>> my_ip;
};

// Native lookups, exposed for tests and the developer tool.
std::optional<std::string> pac_resolve(PacHostState& state, std::string_view host, bool ex);
std::string pac_my_ip(PacHostState& state);

// Sets the three host functions as globals of `ctx`; `state` must outlive the context.
bool install_pac_host_functions(JSContext* ctx, PacHostState* state);

// The helper prelude: the PAC helper functions, evaluated before the script.
std::string_view pac_prelude();

}  // namespace varnisk::pac
