#pragma once
// Runs the default GLib main context until a condition holds, for the tests of
// the desktop backend under Xvfb; bounded, so a test that waits in vain fails.
#include <glib.h>

#include <chrono>
#include <functional>

#include "support/bounded_wait.h"

namespace varnisk::testing {

inline bool spin_gtk_until(const std::function<bool()>& done,
                           std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  return wait_until(
      [&] {
        if (done()) return true;
        g_main_context_iteration(nullptr, FALSE);
        return false;
      },
      limit, std::chrono::milliseconds(2));
}

}  // namespace varnisk::testing
