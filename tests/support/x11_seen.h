#pragma once
// What the X server itself says, for the tests of the desktop backend under Xvfb: the
// window with the keyboard focus, the top-level window under the pointer, and real
// pointer input made only once the pointer is sure to be over its target. A click aimed
// by computed coordinates alone can land on something else (a window left open, a
// dialog, a layout not done yet): `click_sure` does not click until both the X server
// and the target agree the pointer is there. Window ids are X's; Xlib itself stays in
// x11_seen_support.cpp, as its macros (Status, None, Bool) would rename what tests declare.
#include <gtk/gtk.h>

#include <functional>

#include "platform/input_injector.h"

namespace varnisk::testing {

// The X window of a realized GTK widget's own GDK window (a top-level's is the top-level).
unsigned long x_window_of(GtkWidget* widget);

// The window holding the keyboard focus (0 for none, 1 while it follows the pointer).
unsigned long x_input_focus();

// Gives the keyboard focus to a shown top-level, as the user's click on it would. When that
// window goes, the keyboard follows the pointer again. False when the focus never got there.
bool x_focus(GtkWidget* toplevel);

// The keyboard back to the window under the pointer (Xvfb's own state, with no window
// manager), whatever a test or the program focused.
void x_focus_follows_pointer();

// Where the X server has the pointer, the top-level window under it (0 over the bare root), and
// which of the buttons 1-3 are down (bit 0 for button 1).
struct PointerPlace {
  int x = -1;
  int y = -1;
  unsigned long toplevel = 0;
  unsigned buttons_down = 0;
};
PointerPlace pointer_place();

// Moves the pointer to (x, y) of the screen and waits until the X server has it there (or on the
// pixel to its right) over `toplevel` and `target_saw_it` holds: the target's own sign that the
// pointer reached it (a GTK widget's prelight, a page's trusted mousemove over the element, the
// keyboard focus that follows the pointer). As a user would, it first lets go of a button still
// down (whose grab would take the motion and the click elsewhere) and brings `toplevel` to the
// front (a window left by an earlier test or a dialog may lie over the point). Until the target
// says so, the pointer goes back and forth between (x, y) and (x + 1, y), so the target gets fresh
// motions even when it missed one or the pointer was there already: aim at a target that takes
// both points. False when either never comes.
bool move_sure(platform::InputInjector& injector, GtkWidget* toplevel, int x, int y,
               const std::function<bool()>& target_saw_it);

// `move_sure`, then a press and release of `button` where the pointer is; no click when the target
// is not sure.
bool click_sure(platform::InputInjector& injector, GtkWidget* toplevel, int x, int y,
                const std::function<bool()>& target_saw_it,
                platform::MouseButton button = platform::MouseButton::Left);

}  // namespace varnisk::testing
