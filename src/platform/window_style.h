#pragma once
// How a window behaves beside its page: resizing, the window buttons and its
// stacking. App windows keep the defaults; small windows (quick reply) set what
// they need.

namespace varnisk::platform {

struct WindowStyle {
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool always_on_top = false;
};

}  // namespace varnisk::platform
