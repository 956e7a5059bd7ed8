#pragma once
// What the command line asks of this start.
#include <optional>
#include <string>
#include <vector>

namespace varnisk::app {

struct LaunchOptions {
  std::vector<std::string> files;  // office files, at most 10, each once, absolute
  bool hidden = false;             // "--hidden", exactly
  std::optional<std::string> link;  // the one argument, when it is a link of a deep-link scheme
};

// `args` come after the program path; relative file paths are taken from `cwd`;
// `schemes` are the configured deep-link schemes.
LaunchOptions parse_launch_options(const std::vector<std::string>& args, const std::string& cwd,
                                   const std::vector<std::string>& schemes = {});

}  // namespace varnisk::app
