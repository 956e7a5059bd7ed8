#pragma once
// What the command line asks of this start.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnisk::app {

// What a start asks of the running program besides links and files: the desktop entry's
// actions ("--about", "--quit"), which a second start hands over like any argument.
enum class LaunchAction { None, About, Quit };
inline constexpr std::string_view kAboutArgument = "--about";
inline constexpr std::string_view kQuitArgument = "--quit";

struct LaunchOptions {
  std::vector<std::string> files;  // office files, at most 10, each once, absolute
  bool hidden = false;             // "--hidden", exactly
  std::optional<std::string> link;  // the one argument, when it is a link of a deep-link scheme
  LaunchAction action = LaunchAction::None;
};

// "--quit" anywhere (byte for byte, as "--hidden") wins over "--about".
LaunchAction launch_action(const std::vector<std::string>& args);

// `args` come after the program path; relative file paths are taken from `cwd`;
// `schemes` are the configured deep-link schemes.
LaunchOptions parse_launch_options(const std::vector<std::string>& args, const std::string& cwd,
                                   const std::vector<std::string>& schemes = {});

}  // namespace varnisk::app
