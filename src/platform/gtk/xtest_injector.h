#pragma once
// Remote-control input on X11 through the XTEST extension: pointer moves in
// root-window pixels (the whole desktop, every monitor), buttons, wheel notches
// as buttons 4 to 7, keys by Linux input-event code (the X key code is that
// code plus 8), and text on the keys that carry its characters, or on empty key
// codes lent to the characters the keyboard lacks (a change of the keyboard map,
// which every X client must take in, so it is kept rare). Each injector opens
// its own connection to the display, so the input thread never shares GTK's.
#include <string>

#include "platform/input_injector.h"

namespace varnisk::platform::gtk {

// What GTK's display allows: XTEST on X11; on Wayland injection is not offered.
// Asked on the main thread after gtk_init; the injectors are made on the input thread.
InputInjection xtest_input_injection();

// An injector on the named X display (":99"); none when it cannot be opened or has no XTEST.
std::unique_ptr<InputInjector> open_xtest_injector(const std::string& display_name);

}  // namespace varnisk::platform::gtk
