#pragma once
// Window icons: the program's own icon for every window, and another icon for
// one window (the organisation's logo on the main window).
#include <optional>
#include <string>

#include "core/png_image.h"
#include "core/result.h"

namespace varnisk::platform {

class WindowIcons {
 public:
  virtual ~WindowIcons() = default;
  // The icon of every window that has none of its own.
  virtual void set_default_icon(const core::RgbaImage& icon) = 0;
  // None gives the window back the default icon.
  virtual Status set_window_icon(const std::string& label, const std::optional<core::RgbaImage>& icon) = 0;
};

}  // namespace varnisk::platform
