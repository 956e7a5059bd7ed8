#pragma once
// Drives the headless main loop while work on other threads finishes.
#include <chrono>
#include <thread>

#include "platform/headless/headless_main_loop.h"

namespace varnisk::testing {

// Runs the loop's queued closures until `done` holds (or about ten seconds pass).
template <typename F>
bool pump_until(platform::headless::HeadlessMainLoop& loop, F&& done) {
  for (int i = 0; i < 1000; ++i) {
    loop.drain();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace varnisk::testing
