/*
 * Asks uname for the machine name, with a fixed text on failure.
 */
#include "core/machine.h"

#include <sys/utsname.h>

namespace varnisk::core {

std::string machine_arch() {
  utsname name{};
  return ::uname(&name) == 0 ? std::string(name.machine) : std::string("unknown");
}

}  // namespace varnisk::core
