#pragma once
// Notice that the wall clock jumped: it was set, or the machine woke from sleep (the time it
// slept passed on the wall clock, not on the steady one). Code that compares the two clocks
// to notice a sleep can then wait without looking at them every few seconds. The Linux
// backend is a timerfd that the kernel cancels on such a jump; the headless twin lets tests
// announce one.
#include <functional>
#include <memory>

#include "core/result.h"

namespace varnisk::platform {

// Destroying it ends the notices and waits until none is running.
class ClockJumpWatch {
 public:
  virtual ~ClockJumpWatch() = default;
};

class ClockJumps {
 public:
  virtual ~ClockJumps() = default;
  // Calls `on_jump` after every jump, from a thread of the watch's own, until the watch goes;
  // `on_jump` must not block.
  virtual Result<std::unique_ptr<ClockJumpWatch>> watch(std::function<void()> on_jump) = 0;
};

}  // namespace varnisk::platform
