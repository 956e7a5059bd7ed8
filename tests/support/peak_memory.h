#pragma once
// The process's resident memory, to check that some input costs no more than a bound: the
// peak so far, and the growth of the peak over a stretch of work.
#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace varnisk::testing {

// In bytes; the kernel reports it in KiB.
inline std::uint64_t peak_resident_bytes() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

// How far the resident memory rose above what it was when the meter started. The kernel's
// peak ("VmHWM") is set back to the resident size at the start (/proc/self/clear_refs), so
// whatever the process held earlier hides nothing; only this process's pages count, whatever
// else the machine runs. Without that reset (an old kernel) the process's peak so far is
// compared, which can only show less.
class ResidentGrowth {
 public:
  ResidentGrowth() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    reset_ = clear.good();
    start_ = reset_ ? status_kib("VmRSS:") * 1024 : peak_resident_bytes();
  }
  std::uint64_t bytes() const {
    const std::uint64_t peak = reset_ ? status_kib("VmHWM:") * 1024 : peak_resident_bytes();
    return peak > start_ ? peak - start_ : 0;
  }

 private:
  static std::uint64_t status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with(field)) return std::stoull(line.substr(field.size()));
    return 0;
  }
  bool reset_ = false;
  std::uint64_t start_ = 0;
};

}  // namespace varnisk::testing
