#pragma once
// Displays and window geometry, as remote control and the share panel need
// them: the display list, a window's frame, moving, resizing, dragging and
// keeping a window out of screen captures. Every call runs on the main thread.
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"

namespace varnisk::platform {

// One display of the desktop, in physical pixels on the virtual desktop.
struct DisplayInfo {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
  bool primary = false;
  bool operator==(const DisplayInfo&) const = default;
};

// A window's outer frame (decorations included), in physical pixels.
struct WindowFrame {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

class WindowPlacement {
 public:
  virtual ~WindowPlacement() = default;
  // In the platform's own order; empty when the displays cannot be listed.
  virtual std::vector<DisplayInfo> displays() const = 0;
  virtual Result<WindowFrame> outer_frame(const std::string& label) const = 0;
  // The outer position in physical pixels.
  virtual Status move_window(const std::string& label, std::int32_t x, std::int32_t y) = 0;
  // The inner size in logical pixels.
  virtual Status resize_window(const std::string& label, int width, int height) = 0;
  // Lets the user move an undecorated window with the pointer that is down now.
  virtual Status start_dragging(const std::string& label) = 0;
  // Keeps the window out of screen captures, where the desktop can.
  virtual Status protect_content(const std::string& label) = 0;
};

}  // namespace varnisk::platform
