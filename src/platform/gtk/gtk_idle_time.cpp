/*
 * Reads the user's idle time in milliseconds from the X screen-saver extension, and gives nothing
 * when the display is not X11 or a query fails.
 */
#include "platform/gtk/gtk_idle_time.h"

#include <X11/extensions/scrnsaver.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <memory>

namespace varnisk::platform::gtk {
namespace {

// Xlib allocates the info structure, so it must go back through XFree, not delete.
struct XFreeDeleter {
  void operator()(XScreenSaverInfo* info) const {
    if (info) XFree(info);
  }
};

}  // namespace

std::optional<std::uint64_t> X11IdleTime::idle_milliseconds() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  int event_base = 0;
  int error_base = 0;
  // The two bases are required outputs; only the yes or no matters here.
  if (!XScreenSaverQueryExtension(xdisplay, &event_base, &error_base)) return std::nullopt;
  std::unique_ptr<XScreenSaverInfo, XFreeDeleter> info(XScreenSaverAllocInfo());
  if (!info || !XScreenSaverQueryInfo(xdisplay, DefaultRootWindow(xdisplay), info.get())) return std::nullopt;
  return static_cast<std::uint64_t>(info->idle);
}

}  // namespace varnisk::platform::gtk
