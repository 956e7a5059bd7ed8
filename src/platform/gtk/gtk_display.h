#pragma once
// Whether the desktop backend can run: a display is named (X11 or Wayland) and
// GTK starts on it. Called once, on the main thread, before any window.
namespace varnisk::platform::gtk {

bool open_display();

}  // namespace varnisk::platform::gtk
