#pragma once
// A key chord grabbed on the X root window that fires whatever other modifiers
// are held: a grab matches only the exact modifier state it names, so a key
// left down elsewhere (Super or AltGr held through injected input, say) would
// otherwise hide the chord. The chord's key is grabbed with its own modifiers
// under every combination of the other real modifiers, and grabbed again when
// the keyboard map moves the key.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace varnisk::platform::gtk {

class X11ChordGrab {
 public:
  // `accelerator` in GTK's form ("<Ctrl><Alt><Shift>X"); `pressed` runs on the
  // main thread for every press. Fails when it does not parse, the display is
  // not X11, the key is not on the keyboard or another client holds the chord
  // itself; a combination with other modifiers that another client holds is
  // left to it.
  static Result<std::unique_ptr<X11ChordGrab>> grab(const std::string& accelerator, std::function<void()> pressed);
  ~X11ChordGrab();
  X11ChordGrab(const X11ChordGrab&) = delete;
  X11ChordGrab& operator=(const X11ChordGrab&) = delete;

 private:
  X11ChordGrab(unsigned keyval, unsigned modifiers, std::function<void()> pressed);
  std::vector<unsigned> keycodes_now() const;
  // Grabs every key code in `keycodes_` under every combination; false when the
  // chord itself is taken.
  bool grab_keys();
  void ungrab_keys();
  void on_key_press(unsigned keycode, unsigned state);
  void on_keys_changed();
  friend struct X11ChordGrabEvents;  // GDK's callbacks

  unsigned keyval_;
  unsigned modifiers_;  // real modifier bits
  std::function<void()> pressed_;
  std::vector<unsigned> keycodes_;
  unsigned long keys_changed_ = 0;  // signal handler id
};

}  // namespace varnisk::platform::gtk
