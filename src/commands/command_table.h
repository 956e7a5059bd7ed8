#pragma once
// The page commands the program knows: every name once, with where its body runs.
#include <optional>
#include <span>
#include <string_view>

namespace varnisk::commands {

enum class Runs { sync, async };  // sync: on the main thread; async: a task on the async runtime

struct CommandSpec {
  std::string_view name;
  Runs runs;
};

// All 54 commands, in name order.
std::span<const CommandSpec> command_table();
// Exact, case-sensitive match.
std::optional<CommandSpec> find_command(std::string_view name);

}  // namespace varnisk::commands
