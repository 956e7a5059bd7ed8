#pragma once
// What the command line asks of this start.
#include <string>
#include <vector>

namespace varnisk::app {

struct LaunchOptions {
  std::vector<std::string> files;  // office files, at most 10, each once, absolute
  bool hidden = false;             // "--hidden", exactly
};

// `args` come after the program path; relative file paths are taken from `cwd`.
LaunchOptions parse_launch_options(const std::vector<std::string>& args, const std::string& cwd);

}  // namespace varnisk::app
