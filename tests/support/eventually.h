#pragma once
// A bounded wait for something another thread or process does: polls `done`
// until it holds or about `limit` has passed. Not for timeouts of the program
// itself, which tests drive with an injected clock.
#include <chrono>
#include <thread>

namespace varnisk::testing {

template <typename F>
bool eventually(F&& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace varnisk::testing
