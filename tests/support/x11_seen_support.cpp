/*
 * Asks the X server where the focus and the pointer are, and drives injected input by those
 * answers. `click_sure` goes through `move_sure`, which polls `pointer_place` while the GTK loop
 * spins and gives up as soon as an injection it checks fails. `PointerEventsSeen` works from the
 * other side: while it lives, it records the pointer events GDK delivers and passes each on to
 * GTK.
 */
#ifdef VARNISK_HAVE_DESKTOP
#include "support/x11_seen.h"

#include "support/gtk_loop.h"

#include <algorithm>
#include <chrono>

// Xlib last: its macros would rename what the headers above declare.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace varnisk::testing {
namespace {

Display* x_display() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

}  // namespace

unsigned long x_window_of(GtkWidget* widget) { return gdk_x11_window_get_xid(gtk_widget_get_window(widget)); }

unsigned long x_input_focus() {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(x_display(), &focus, &revert);
  return focus;
}

bool x_focus(GtkWidget* toplevel) {
  const Window target = x_window_of(toplevel);
  XSetInputFocus(x_display(), target, RevertToPointerRoot, CurrentTime);
  // XSetInputFocus sends a request with no reply, so only asking the server again shows whether
  // the focus arrived.
  return spin_gtk_until([&] { return x_input_focus() == target; });
}

void x_focus_follows_pointer() {
  XSetInputFocus(x_display(), PointerRoot, RevertToPointerRoot, CurrentTime);
  // The request may still sit in Xlib's buffer; the round trip has the server handle it before
  // this returns.
  XSync(x_display(), False);
}

PointerPlace pointer_place() {
  Display* display = x_display();
  Window root = None, child = None;
  int x = 0, y = 0, child_x = 0, child_y = 0;
  unsigned mask = 0;
  // The query fails when the pointer is on another screen; the default place, at (-1, -1) over
  // window 0, then matches no real target.
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &child_x, &child_y, &mask)) return {};
  // Buttons 1 and 3 held together give 1 | 4 = 5.
  const unsigned buttons = (mask & Button1Mask ? 1u : 0u) | (mask & Button2Mask ? 2u : 0u) | (mask & Button3Mask ? 4u : 0u);
  return {x, y, child, buttons};
}

bool move_sure(platform::InputInjector& injector, GtkWidget* toplevel, int x, int y,
               const std::function<bool()>& target_saw_it) {
  const Window expected = x_window_of(toplevel);
  const platform::MouseButton buttons[] = {platform::MouseButton::Left, platform::MouseButton::Middle,
                                           platform::MouseButton::Right};
  const unsigned down = pointer_place().buttons_down;
  for (unsigned i = 0; i < 3; ++i) {
    if ((down & (1u << i)) && !injector.button(buttons[i], false)) return false;
  }
  gdk_window_raise(gtk_widget_get_window(toplevel));
  // Until the target says so, the pointer goes back and forth between (x, y) and the pixel beside
  // it: a view can miss the first motion it gets, or hit-test it before its page is laid out. The
  // stops stay short: held still longer, the pointer was seen to go unnoticed for seconds (a
  // tooltip's wait is 500 ms).
  constexpr std::chrono::milliseconds kStop(150);
  bool beside = false;
  if (!injector.move_pointer(x, y)) return false;
  auto moved = std::chrono::steady_clock::now();
  return spin_gtk_until([&] {
    const PointerPlace place = pointer_place();
    // Either stop counts, since the pointer may be resting on x + 1 when the target answers.
    // `target_saw_it` comes last, so it is asked only once the server's side holds.
    if ((place.x == x || place.x == x + 1) && place.y == y && place.toplevel == expected &&
        place.buttons_down == 0 && target_saw_it()) {
      return true;
    }
    if (std::chrono::steady_clock::now() - moved >= kStop) {
      beside = !beside;
      (void)injector.move_pointer(beside ? x + 1 : x, y);
      moved = std::chrono::steady_clock::now();
    }
    return false;
  });
}

bool click_sure(platform::InputInjector& injector, GtkWidget* toplevel, int x, int y,
                const std::function<bool()>& target_saw_it, platform::MouseButton button) {
  if (!move_sure(injector, toplevel, x, y, target_saw_it)) return false;
  return injector.button(button, true) && injector.button(button, false);
}

// GDK keeps one event handler for the whole process, and it holds this object's address until the
// destructor puts plain GTK dispatch back.
PointerEventsSeen::PointerEventsSeen() { gdk_event_handler_set(&PointerEventsSeen::note, this, nullptr); }

PointerEventsSeen::~PointerEventsSeen() {
  gdk_event_handler_set([](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
}

void PointerEventsSeen::note(GdkEvent* event, gpointer self) {
  const GdkEventType type = gdk_event_get_event_type(event);
  if (type == GDK_BUTTON_PRESS || type == GDK_ENTER_NOTIFY || type == GDK_MOTION_NOTIFY) {
    // Recorded before GTK dispatches the event, as a handler run there may destroy the widget. The
    // pointer kept is only compared later.
    static_cast<PointerEventsSeen*>(self)->seen_.push_back({type, gtk_get_event_widget(event)});
  }
  gtk_main_do_event(event);
}

bool PointerEventsSeen::reached(GtkWidget* widget) const {
  return std::any_of(seen_.begin(), seen_.end(), [&](const Seen& s) {
    return s.widget == widget && (s.type == GDK_ENTER_NOTIFY || s.type == GDK_MOTION_NOTIFY);
  });
}

// A double click counts as 2: GDK reports its extra double-press event under another type, which
// `note` does not record.
int PointerEventsSeen::presses_on(GtkWidget* widget) const {
  return static_cast<int>(std::count_if(seen_.begin(), seen_.end(), [&](const Seen& s) {
    return s.widget == widget && s.type == GDK_BUTTON_PRESS;
  }));
}

}  // namespace varnisk::testing
#endif
