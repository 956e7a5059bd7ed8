#pragma once
// The network the PAC host functions ask, answered by the test's functions: no real DNS and no
// probe socket. A missing function answers nothing (no address, no local address).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pac/pac_host.h"

namespace varnisk::testing {

struct FakePacNetwork final : pac::PacNetwork {
  std::function<std::vector<std::string>(const std::string& host)> on_resolve;
  std::function<std::optional<std::string>(const std::string& target)> on_local_address;

  std::vector<std::string> resolve(const std::string& host) const override {
    return on_resolve ? on_resolve(host) : std::vector<std::string>{};
  }
  std::optional<std::string> local_address_towards(const std::string& target) const override {
    return on_local_address ? on_local_address(target) : std::nullopt;
  }
};

}  // namespace varnisk::testing
