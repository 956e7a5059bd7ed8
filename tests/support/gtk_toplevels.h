#pragma once
// The GTK toplevels of the test process, for the tests of the desktop backend:
// which windows and dialogs are open, as GTK itself knows them.
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

#include <functional>
#include <vector>

namespace varnisk::testing {

// The toplevels `keep` accepts, in GTK's order.
inline std::vector<GtkWindow*> gtk_toplevels(const std::function<bool(GtkWindow*)>& keep) {
  std::vector<GtkWindow*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it; it = it->next) {
    if (keep(GTK_WINDOW(it->data))) out.push_back(GTK_WINDOW(it->data));
  }
  g_list_free(all);
  return out;
}

// The print dialogs shown now.
inline std::vector<GtkWindow*> print_dialogs() {
  return gtk_toplevels([](GtkWindow* w) { return GTK_IS_PRINT_UNIX_DIALOG(w) && gtk_widget_get_visible(GTK_WIDGET(w)); });
}

}  // namespace varnisk::testing
