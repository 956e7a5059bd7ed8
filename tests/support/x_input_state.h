#pragma once
// What the X server holds, as any other client sees it: the keyboard map, the keys down and the
// pointer buttons down (`pointer_place`). For the tests of injected input under Xvfb. Include it
// after every other header: Xlib's macros (Status, None, Bool) would rename what those declare.
#include <vector>

#include "support/x11_seen.h"

#include <X11/Xlib.h>
#undef Status

namespace varnisk::testing {

// Every key code's key symbols, in order.
inline std::vector<KeySym> keyboard_map(Display* display) {
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(display, &min, &max);
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per);
  std::vector<KeySym> out(map, map + (max - min + 1) * per);
  XFree(map);
  return out;
}

// Whether the X server has this key code down.
inline bool key_down(Display* display, unsigned keycode) {
  char keys[32] = {};
  XQueryKeymap(display, keys);
  return (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
}

// Whether the X server has this pointer button (1-3) down.
inline bool button_down(unsigned button) { return (pointer_place().buttons_down & (1u << (button - 1))) != 0; }

// Whether any key or pointer button is down.
inline bool anything_down(Display* display) {
  char keys[32] = {};
  XQueryKeymap(display, keys);
  for (char k : keys) {
    if (k != 0) return true;
  }
  return pointer_place().buttons_down != 0;
}

}  // namespace varnisk::testing
