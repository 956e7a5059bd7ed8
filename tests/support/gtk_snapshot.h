#pragma once
// What a program window shows, as a PNG: the visible part of its web view (what the
// user sees without scrolling), for the screenshots the desktop check keeps.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/gtk_loop.h"

namespace varnisk::testing {

// The folder the screenshots go to ($VARNISK_SCREENSHOTS); none: the run keeps none.
inline std::optional<std::string> screenshot_folder() {
  const char* folder = std::getenv("VARNISK_SCREENSHOTS");
  if (!folder || !*folder) return std::nullopt;
  return std::string(folder);
}

// Writes the visible part of the web view in `toplevel` (a program window) to `png_path`;
// false when there is no view or the engine gave no picture in time.
inline bool save_view_snapshot(GtkWidget* toplevel, const std::string& png_path) {
  GtkWidget* child = toplevel && GTK_IS_BIN(toplevel) ? gtk_bin_get_child(GTK_BIN(toplevel)) : nullptr;
  if (!child || !WEBKIT_IS_WEB_VIEW(child)) return false;
  struct Taken {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } taken;
  GCancellable* cancellable = g_cancellable_new();
  webkit_web_view_get_snapshot(
      WEBKIT_WEB_VIEW(child), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, cancellable,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Taken*>(data);
        out->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        out->done = true;
      },
      &taken);
  // The callback points into this frame: past the limit the request is cancelled, which
  // answers it at once.
  if (!spin_gtk_until([&] { return taken.done; })) {
    g_cancellable_cancel(cancellable);
    if (!spin_gtk_until([&] { return taken.done; })) std::abort();
  }
  g_object_unref(cancellable);
  if (!taken.surface) return false;
  const bool written = cairo_surface_write_to_png(taken.surface, png_path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(taken.surface);
  return written;
}

}  // namespace varnisk::testing
