#pragma once
// Applies a WindowStyle to a GTK window and its web view before it is first
// shown (a transparent window needs its visual before it is realized). Only
// the GTK backend includes this header.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/desktop.h"

namespace varnisk::platform::gtk {

void apply_window_style(GtkWindow* window, WebKitWebView* view, const WindowOptions& options);

}  // namespace varnisk::platform::gtk
