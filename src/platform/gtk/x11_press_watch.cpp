#include "platform/gtk/x11_press_watch.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
// Xlib defines Status as a macro; ours is a type.
#undef Status

#include <utility>

namespace varnisk::platform::gtk {

struct X11PressWatch::Connection {
  Display* display = nullptr;
  int xinput_opcode = 0;
  ~Connection() {
    if (display) XCloseDisplay(display);
  }
};

namespace {

// Raw events reach a client whatever grab another holds from XInput 2.1 on; 2.2 is what GTK asks.
bool has_xinput_2_2(Display* display, int& opcode) {
  int event = 0, error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return false;
  int major = 2, minor = 2;
  return XIQueryVersion(display, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 2));
}

void select_raw_presses(Display* display) {
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XISetMask(bits, XI_RawButtonPress);
  XISetMask(bits, XI_RawButtonRelease);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  XSync(display, False);
}

}  // namespace

std::unique_ptr<X11PressWatch> X11PressWatch::open(GdkDisplay* display, std::function<void()> pressed) {
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  auto connection = std::make_unique<Connection>();
  // The same server, on a connection of our own (libxcb opens it close-on-exec).
  connection->display = XOpenDisplay(DisplayString(GDK_DISPLAY_XDISPLAY(display)));
  if (!connection->display || !has_xinput_2_2(connection->display, connection->xinput_opcode)) return nullptr;
  select_raw_presses(connection->display);
  return std::unique_ptr<X11PressWatch>(new X11PressWatch(std::move(connection), std::move(pressed)));
}

X11PressWatch::X11PressWatch(std::unique_ptr<Connection> connection, std::function<void()> pressed)
    : connection_(std::move(connection)), pressed_(std::move(pressed)) {
  source_ = g_unix_fd_add(ConnectionNumber(connection_->display), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                          &X11PressWatch::on_readable, this);
}

X11PressWatch::~X11PressWatch() {
  if (source_) g_source_remove(source_);
}

gboolean X11PressWatch::on_readable(gint, GIOCondition condition, gpointer self) {
  auto* watch = static_cast<X11PressWatch*>(self);
  if (condition & (G_IO_HUP | G_IO_ERR)) {
    watch->source_ = 0;  // the server went; GDK's own connection tells the program
    return G_SOURCE_REMOVE;
  }
  watch->read_pending();
  return G_SOURCE_CONTINUE;
}

void X11PressWatch::catch_up() {
  if (!source_) return;
  XSync(connection_->display, False);
  read_pending();
}

bool X11PressWatch::button_down() const {
  if (!source_) return false;
  Display* display = connection_->display;
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &x, &y, &mask);
  return (mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask)) != 0;
}

// A key's own repeats are no new press (a key held from before is the dialog's to ignore): the
// server may flag them, and a press of a key that is down already is one either way.
bool X11PressWatch::is_fresh_press(int type, int detail, int flags) {
  if (type == XI_RawKeyRelease) {
    keys_down_.erase(detail);
    return false;
  }
  if (type != XI_RawKeyPress) return true;  // a pointer button pressed or released
  return keys_down_.insert(detail).second && (flags & XIKeyRepeat) == 0;
}

void X11PressWatch::read_pending() {
  Display* display = connection_->display;
  bool pressed = false;
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != connection_->xinput_opcode) continue;
    if (!XGetEventData(display, cookie)) continue;
    const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
    pressed |= is_fresh_press(cookie->evtype, raw->detail, raw->flags);
    XFreeEventData(display, cookie);
  }
  if (pressed && pressed_) pressed_();
}

}  // namespace varnisk::platform::gtk
