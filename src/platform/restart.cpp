/*
 * Rebuilds this process's argument list from /proc/self/cmdline and executes the given program
 * with it, so control comes back only with an error text.
 */
#include "platform/restart.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/atomic_file.h"

namespace varnisk::platform {

std::string exec_program(const std::filesystem::path& program) {
  // Read and closed before the exec: the restarted program inherits no descriptor of ours.
  const std::string cmdline = core::read_whole_file("/proc/self/cmdline").value_or(std::string());
  std::vector<std::string> args;
  // Arguments are separated by NUL bytes: "hub\0--x\0" gives "hub" and "--x".
  for (std::size_t start = 0; start < cmdline.size();) {
    const auto end = cmdline.find('\0', start);
    args.push_back(cmdline.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (args.empty()) args.push_back(program.string());
  args[0] = program.string();
  // These pointers refer into args, which must stay unchanged until the exec.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return std::strerror(errno);
}

}  // namespace varnisk::platform
