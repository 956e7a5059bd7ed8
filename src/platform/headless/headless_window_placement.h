#pragma once
// Displays and window geometry without a display: tests give the display list
// and window frames; moves, sizes, drags and content protection are recorded.
#include <map>
#include <string>
#include <vector>

#include "platform/headless/headless_desktop.h"
#include "platform/window_placement.h"

namespace varnisk::platform::headless {

struct PlacementCall {
  std::string what;  // "move", "resize", "drag", "protect"
  std::string label;
  int a = 0;
  int b = 0;
  bool operator==(const PlacementCall&) const = default;
};

class HeadlessWindowPlacement final : public WindowPlacement {
 public:
  explicit HeadlessWindowPlacement(HeadlessDesktop& desktop) : desktop_(desktop) {}

  std::vector<DisplayInfo> displays() const override { return displays_; }
  Result<WindowFrame> outer_frame(const std::string& label) const override;
  Status move_window(const std::string& label, std::int32_t x, std::int32_t y) override;
  Status resize_window(const std::string& label, int width, int height) override;
  Status start_dragging(const std::string& label) override;
  Status protect_content(const std::string& label) override;

  // --- what tests drive ---
  void set_displays(std::vector<DisplayInfo> displays) { displays_ = std::move(displays); }
  // A window without a frame here has none to report (as before it is shown).
  void set_frame(const std::string& label, WindowFrame frame) { frames_[label] = frame; }
  const std::vector<PlacementCall>& calls() const { return calls_; }

 private:
  Status record(std::string what, const std::string& label, int a = 0, int b = 0);

  HeadlessDesktop& desktop_;
  std::vector<DisplayInfo> displays_{{0, 0, 1920, 1080, 1.0, true}};
  std::map<std::string, WindowFrame> frames_;
  std::vector<PlacementCall> calls_;
};

}  // namespace varnisk::platform::headless
