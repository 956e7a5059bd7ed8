#pragma once
// Runs the default GLib main context until a condition holds, for the tests of
// the desktop backend under Xvfb; bounded, so a test that waits in vain fails.
// `NestedLoopWatch` notes a main loop run inside another (a modal dialog).
#include <glib.h>
#include <gtk/gtk.h>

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

// While it lives, notes any main loop that runs inside a dispatch of the default context
// (gtk_dialog_run, say): a test spinning the loop would hang in it until the dialog went.
// So it answers every dialog open then with Cancel, and the test fails on `seen()` instead.
class NestedLoopWatch {
 public:
  NestedLoopWatch() : source_(g_timeout_add(20, &look, this)) {}
  ~NestedLoopWatch() { g_source_remove(source_); }
  NestedLoopWatch(const NestedLoopWatch&) = delete;
  NestedLoopWatch& operator=(const NestedLoopWatch&) = delete;

  bool seen() const { return seen_; }

 private:
  static gboolean look(gpointer data) {
    if (g_main_depth() <= 1) return G_SOURCE_CONTINUE;  // this very dispatch: no loop inside another
    static_cast<NestedLoopWatch*>(data)->seen_ = true;
    GList* all = gtk_window_list_toplevels();
    for (GList* it = all; it; it = it->next) {
      if (GTK_IS_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
        gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_CANCEL);
      }
    }
    g_list_free(all);
    return G_SOURCE_CONTINUE;
  }

  guint source_;
  bool seen_ = false;
};

}  // namespace varnisk::testing
