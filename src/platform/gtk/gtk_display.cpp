/*
 * Names a display first, then lets GTK try to open it; a variable that is set but empty counts as
 * unset.
 */
#include "platform/gtk/gtk_display.h"

#include <gtk/gtk.h>

#include <cstdlib>

namespace varnisk::platform::gtk {
namespace {

bool display_named() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

}  // namespace

bool open_display() { return display_named() && gtk_init_check(nullptr, nullptr); }

}  // namespace varnisk::platform::gtk
