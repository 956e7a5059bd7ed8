#pragma once
// Facts about the machine the program runs on.
#include <string>

namespace varnisk::core {

// The processor architecture as the kernel names it ("x86_64", "aarch64"); "unknown" when it cannot say.
std::string machine_arch();

}  // namespace varnisk::core
