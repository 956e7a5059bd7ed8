#pragma once
// The secure browser's idle lock. A page's own scripts cannot hold it off: the
// time without input is measured here, from the real input the window system
// delivers to each window (platform::WindowHandlers::user_input), on the main
// loop's monotonic clock, and checked on the main loop's timer every 15
// seconds. At the first check past a window's limit the window is locked; a
// locked window stays locked, so each later check while it is still open locks
// it again, whatever input it has had since.
//
// Main thread only.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/main_loop.h"

namespace varnisk::securebrowser {

inline constexpr std::chrono::seconds kIdleCheckInterval{15};

class IdleLock : public std::enable_shared_from_this<IdleLock> {
 public:
  // `lock` ends the window's session (the locked page, and the window closed);
  // called again at each later check while the window stays open.
  IdleLock(platform::MainLoop& loop, std::function<void(const std::string& label)> lock);

  // Starts counting for a new window; a zero limit means no lock.
  void watch(const std::string& label, std::chrono::milliseconds limit);
  // Real input reached the window.
  void input(const std::string& label);
  // The window is gone; its pending check ends quietly.
  void forget(const std::string& label);

 private:
  struct Watched {
    std::chrono::milliseconds limit;
    std::chrono::steady_clock::time_point last_input;
    bool locked = false;
  };
  void schedule_check(const std::string& label);
  void check(const std::string& label);

  platform::MainLoop& loop_;
  std::function<void(const std::string&)> lock_;
  std::map<std::string, Watched> windows_;
};

}  // namespace varnisk::securebrowser
