#pragma once
// Environment variables, injectable so tests need not touch the process environment.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnisk::state {

// One environment variable's value; none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The real process environment.
EnvironmentLookup process_environment();

}  // namespace varnisk::state
