#pragma once
// Runs the default GLib main context until a condition holds, for the tests of
// the desktop backend under Xvfb; bounded, so a test that waits in vain fails.
#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace varnisk::testing {

inline bool spin_gtk_until(const std::function<bool()>& done,
                           std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace varnisk::testing
