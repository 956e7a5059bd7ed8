#pragma once
// Window icons on GTK: the default icon of every window, and one window's own
// icon, the window found by its label (every window carries it as its role).
#include "platform/window_icons.h"

namespace varnisk::platform::gtk {

class GtkWindowIcons final : public WindowIcons {
 public:
  void set_default_icon(const core::RgbaImage& icon) override;
  Status set_window_icon(const std::string& label, const std::optional<core::RgbaImage>& icon) override;
};

// The name GTK gives the program (its windows' class and application id), so the
// desktop matches the windows with the installed desktop entry "{id}.desktop".
void set_program_identity(const std::string& id, const std::string& display_name);

}  // namespace varnisk::platform::gtk
