#pragma once
// Displays from GdkMonitor and the geometry of the desktop's windows: frames,
// moves, sizes and window dragging, in the units WindowPlacement speaks.
#include "platform/gtk/gtk_desktop.h"
#include "platform/window_placement.h"

namespace varnisk::platform::gtk {

class GtkWindowPlacement final : public WindowPlacement {
 public:
  explicit GtkWindowPlacement(GtkDesktop& desktop) : desktop_(desktop) {}

  std::vector<DisplayInfo> displays() const override;
  Result<WindowFrame> outer_frame(const std::string& label) const override;
  Status move_window(const std::string& label, std::int32_t x, std::int32_t y) override;
  Status resize_window(const std::string& label, int width, int height) override;
  Status start_dragging(const std::string& label) override;
  Status protect_content(const std::string& label) override;

 private:
  GtkDesktop& desktop_;
};

}  // namespace varnisk::platform::gtk
