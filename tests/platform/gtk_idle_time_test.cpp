// The idle time from the X screen-saver extension, on a real X server (the
// desktop check runs it under Xvfb); elsewhere it skips.
#ifdef VARNISK_HAVE_DESKTOP
#include "platform/gtk/gtk_idle_time.h"

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace varnisk::platform::gtk {
namespace {

TEST(X11IdleTime, FreshInputReadsAsNoIdleTime) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XTestFakeRelativeMotionEvent(x, 1, 1, CurrentTime);
  XSync(x, False);
  const auto idle = X11IdleTime().idle_milliseconds();
  ASSERT_TRUE(idle);
  EXPECT_LT(*idle, 1000u);  // "os_idle_seconds" answers 0
}

}  // namespace
}  // namespace varnisk::platform::gtk
#endif
