#pragma once
// Starting the program again in place of the running process, after an update
// replaced its files.
#include <filesystem>
#include <string>

namespace varnisk::platform {

// Replaces the process image with `program`, given the arguments this process
// was started with. Descriptors opened close-on-exec (all of ours) close, so the
// new image claims the single instance afresh. Returns only on failure, with the
// reason.
std::string exec_program(const std::filesystem::path& program);

}  // namespace varnisk::platform
