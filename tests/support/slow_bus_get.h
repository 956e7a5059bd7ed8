#pragma once
// Holds back the answer to the tray library's own request for the session bus, so a
// test can make the library hear the host's name before it has its connection (a race
// it loses now and then on a loaded machine). The test binary's g_bus_get stands in for
// GLib's and passes every other caller straight through.
#include <chrono>

namespace varnisk::testing {

// While one lives, the tray library's g_bus_get answers `delay` late; until the answers
// arrive, the GLib critical of the race lost is expected (also under G_DEBUG=fatal-criticals).
class SlowTrayBusGet {
 public:
  explicit SlowTrayBusGet(std::chrono::milliseconds delay);
  ~SlowTrayBusGet();
  SlowTrayBusGet(const SlowTrayBusGet&) = delete;
  SlowTrayBusGet& operator=(const SlowTrayBusGet&) = delete;
  // How many answers were held back so far.
  static int held();
};

}  // namespace varnisk::testing
