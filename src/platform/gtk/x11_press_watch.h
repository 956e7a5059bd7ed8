#pragma once
// Every key press and pointer button press or release the X server handles, whichever window
// it goes to and whoever made it (the user's devices, XTEST): a question of consent hears of
// the clicks and keys meant for other windows as well as its own. The X input extension's raw
// events, read on a connection of its own from the main loop, so nothing of GDK's changes.
#include <gdk/gdk.h>

#include <functional>
#include <memory>
#include <set>

namespace varnisk::platform::gtk {

class X11PressWatch {
 public:
  // Null where the display is not X11 or has no XInput 2.2. `pressed` runs on the main thread.
  static std::unique_ptr<X11PressWatch> open(GdkDisplay* display, std::function<void()> pressed);
  ~X11PressWatch();
  X11PressWatch(const X11PressWatch&) = delete;
  X11PressWatch& operator=(const X11PressWatch&) = delete;

  // A round trip to the X server, then what it sent: every press it handled before this call
  // has been told when it returns.
  void catch_up();
  // Whether a pointer button is down now.
  bool button_down() const;

 private:
  struct Connection;
  X11PressWatch(std::unique_ptr<Connection> connection, std::function<void()> pressed);
  static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);
  void read_pending();
  bool is_fresh_press(int type, int detail, int flags);

  std::unique_ptr<Connection> connection_;
  std::function<void()> pressed_;
  guint source_ = 0;
  std::set<int> keys_down_;  // key codes pressed and not released since the watch began
};

}  // namespace varnisk::platform::gtk
