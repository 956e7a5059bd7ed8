#pragma once
// Runs the default GLib main context until a condition holds, for tests of the
// GTK and D-Bus backends. A short timer wakes the loop so the condition is
// looked at again even when no event comes.
#include <glib.h>

#include <chrono>
#include <functional>

namespace varnisk::testing {

inline bool spin_glib_until(const std::function<bool()>& done,
                            std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const guint wake = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = done();
  while (!held && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    held = done();
  }
  g_source_remove(wake);
  return held;
}

}  // namespace varnisk::testing
