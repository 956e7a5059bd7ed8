#pragma once
// Waits for what another thread or process does (a peer saw a request, a signal came in):
// polls a condition until it holds or a limit passes, so a fault fails the test instead of
// hanging the run. Not for the program's own timeouts: tests inject a clock for those.
#include <chrono>
#include <thread>

namespace varnisk::testing {

// Generous, because sanitizer builds on a loaded machine are slow; only a failing test waits it out.
inline constexpr std::chrono::milliseconds kWaitLimit{20'000};

// True once `done()` holds, false when `limit` passed first. `done` may do one step of work before it
// answers (drain a main loop, iterate a GLib context); `interval` is the pause between two tries.
template <typename Done>
bool wait_until(Done&& done, std::chrono::milliseconds limit = kWaitLimit,
                std::chrono::milliseconds interval = std::chrono::milliseconds{10}) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace varnisk::testing
