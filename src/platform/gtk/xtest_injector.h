#pragma once
// Remote-control input on X11 through the XTEST extension: pointer moves in
// root-window pixels (the whole desktop, every monitor), buttons, wheel notches
// as buttons 4 to 7, keys by Linux input-event code (the X key code is that
// code plus 8), and text on the keys that carry its characters, or on empty key
// codes lent to the characters the keyboard lacks while they are typed (a change
// of the keyboard map, which every X client must take in, so it is kept rare).
// Each injector opens its own connection to the display, so the input thread
// never shares GTK's.
//
// The X server keeps lent codes and held keys and buttons after their client is
// gone: an injector given a record path keeps what it lends and holds in that
// record (`HeldInputRecord`), so a start after a crash can give it back.
#include <chrono>
#include <string>

#include "platform/input_injector.h"

namespace varnisk::platform::gtk {

struct XTestOptions {
  std::string record;  // where the injectors keep the record of what they hold; none when empty
  // How long a lent key code stays lent after its character was last typed.
  std::chrono::milliseconds keep_lent{1000};
};

// What GTK's display allows: XTEST on X11; on Wayland injection is not offered.
// Asked on the main thread after gtk_init; the injectors are made on the input thread.
InputInjection xtest_input_injection(const XTestOptions& options = {});

// An injector on the named X display (":99"); none when it cannot be opened or has no XTEST.
std::unique_ptr<InputInjector> open_xtest_injector(const std::string& display_name, const XTestOptions& options = {});

// At start, by the instance that holds the profile's lock: gives back the codes lent and
// releases the keys and buttons held that the record at `record` names, when the program
// that wrote it is no longer running and GTK's display is the one it names; then the
// record goes. The state someone changed since is left as it is.
void give_back_left_input(const std::string& record);

}  // namespace varnisk::platform::gtk
