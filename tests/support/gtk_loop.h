#pragma once
// Runs the default GLib main context until a condition holds, for the tests of
// the desktop backend under Xvfb; bounded, so a test that waits in vain fails.
// `NestedLoopWatch` notes a main loop run inside another (a modal dialog).
// `page_value` and `wait_for_page_value` read a window's page while the loop runs.
#include <glib.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/desktop.h"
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

// The value of `script` in the page of the window `label`, as JSON text, once the page answered;
// none when the script failed or no answer came.
inline std::optional<std::string> page_value(platform::Desktop& desktop, const std::string& label,
                                             const std::string& script) {
  std::optional<Result<std::string>> out;
  if (!desktop.evaluate_script(label, script, [&](Result<std::string> r) { out = std::move(r); })) return std::nullopt;
  if (!spin_gtk_until([&] { return out.has_value(); }) || !out->ok()) return std::nullopt;
  return out->value();
}

// Asks the page again until the script's value is `expected` (bounded); returns the last value.
inline std::string wait_for_page_value(platform::Desktop& desktop, const std::string& label, const std::string& script,
                                       const std::string& expected) {
  std::string last;
  spin_gtk_until([&] {
    last = page_value(desktop, label, script).value_or("");
    return last == expected;
  });
  return last;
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
