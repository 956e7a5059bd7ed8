#pragma once
// How a window looks and behaves beside its page: frame, stacking, focus,
// taskbar and workspaces. App windows keep the defaults; the small windows of
// meetings (call, share panel, control banner) and the quick reply set what they need.
#include <optional>

namespace varnisk::platform {

// A position in logical pixels (the desktop's own units, before scaling).
struct LogicalPoint {
  int x = 0;
  int y = 0;
};

struct WindowStyle {
  bool decorated = true;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool always_on_top = false;
  bool focus_on_show = true;    // false: mapped without taking the focus
  bool skip_taskbar = false;
  bool all_workspaces = false;
  bool transparent = false;     // the page's own transparency shows through
  bool audio_without_gesture = false;  // the page may start sound by itself (a ring)
  std::optional<LogicalPoint> position;  // none: the window system places it
};

}  // namespace varnisk::platform
