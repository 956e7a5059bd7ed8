#pragma once
// Drives the headless main loop while work on other threads finishes.
#include "platform/headless/headless_main_loop.h"
#include "support/bounded_wait.h"

namespace varnisk::testing {

// Runs the loop's queued closures until `done` holds (bounded like every wait_until).
template <typename F>
bool pump_until(platform::headless::HeadlessMainLoop& loop, F&& done) {
  return wait_until([&] {
    loop.drain();
    return done();
  });
}

}  // namespace varnisk::testing
