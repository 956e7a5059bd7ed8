#pragma once
// The process's peak resident memory so far, to check that some input costs no more than a
// bound (read the peak before and after the work).
#include <sys/resource.h>

#include <cstdint>

namespace varnisk::testing {

// In bytes; the kernel reports it in KiB.
inline std::uint64_t peak_resident_bytes() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

}  // namespace varnisk::testing
