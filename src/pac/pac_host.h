#pragma once
// What a PAC script can call beyond the language: the three native host
// functions (__pacResolve, __pacMyIp, __pacLog), the native shExpMatch, isInNet,
// dnsDomainIs and localHostOrDomainIs, and the helper prelude written on top of them. Everything here runs on the PAC thread only.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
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

// The network the host functions ask: the system's in the program, one of their own in tests
// and benchmarks, so they need no real DNS.
class PacNetwork {
 public:
  virtual ~PacNetwork() = default;
  // Addresses of a host name in the resolver's order (IPv4 and IPv6 as text); empty on failure.
  virtual std::vector<std::string> resolve(const std::string& host) const = 0;
  // The local address a UDP socket would use towards `target` ("ip:port"), or none.
  virtual std::optional<std::string> local_address_towards(const std::string& target) const = 0;
};
std::shared_ptr<const PacNetwork> system_pac_network();

// Private caches of one engine context; a reloaded script starts with empty ones.
struct PacHostState {
  std::shared_ptr<const PacNetwork> network;
  const core::Clock* clock;
  std::map<std::pair<std::string, bool>, std::pair<std::optional<std::string>, std::chrono::steady_clock::time_point>>
      dns_cache;
  std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>> my_ip;
  // The engine's instant at which script execution stops; native work that may run long stops there too.
  const std::chrono::steady_clock::time_point* deadline = nullptr;
};

// Native lookups, exposed for tests and the developer tool.
std::optional<std::string> pac_resolve(PacHostState& state, std::string_view host, bool ex);
std::string pac_my_ip(PacHostState& state);

// The matcher behind shExpMatch: a shell-style wildcard over a whole text, where "*" matches any
// run of code units and "?" exactly one, neither of them a line break, as the anchored regular
// expression that PAC scripts expect. It never backtracks; `out_of_time` is asked every few
// thousand steps, and once it says true the match stops.
enum class WildcardResult { kMatch, kNoMatch, kOutOfTime };
WildcardResult wildcard_match(std::string_view text, std::string_view pattern, const std::function<bool()>& out_of_time);
WildcardResult wildcard_match(std::u16string_view text, std::u16string_view pattern,
                              const std::function<bool()>& out_of_time);

// Sets the three host functions and the native helpers as globals of `ctx`; `state` must outlive the context.
bool install_pac_host_functions(JSContext* ctx, PacHostState* state);

// The helper prelude: the PAC helper functions, evaluated before the script.
std::string_view pac_prelude();

}  // namespace varnisk::pac
