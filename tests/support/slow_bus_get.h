#pragma once
// Holds back the answer to the tray library's own request for the session bus, so a
// test can make the library hear the host's name before it has its connection (a race
// it loses now and then on a loaded machine). The test binary's g_bus_get stands in for
// GLib's and passes every other caller straight through.
#include <chrono>

namespace varnisk::testing {

// While one lives, the tray library's g_bus_get answers `delay` late.
class SlowTrayBusGet {
 public:
  explicit SlowTrayBusGet(std::chrono::milliseconds delay);
  ~SlowTrayBusGet();
  SlowTrayBusGet(const SlowTrayBusGet&) = delete;
  SlowTrayBusGet& operator=(const SlowTrayBusGet&) = delete;
  // How many answers were held back so far.
  static int held();
  // How many times the library lost the race while an answer was held back: its GLib critical,
  // expected then and so kept out of the log.
  static int races_lost();
};

// The library loses that race on a loaded machine too, with one GLib critical, and the tray
// makes the item again. Under G_DEBUG=fatal-criticals (the desktop check) that critical passes
// from here on (printed, unless a held answer provoked it); any other still ends the test program.
void let_the_tray_race_critical_pass();

}  // namespace varnisk::testing
