/*
 * Answers frame queries from what tests set and writes move, resize, drag and protect requests to
 * a call list, once the desktop confirms the window exists.
 */
#include "platform/headless/headless_window_placement.h"

namespace varnisk::platform::headless {

// The two errors tell an unknown window from one without a frame. A recorded move or resize does
// not alter the frame returned here.
Result<WindowFrame> HeadlessWindowPlacement::outer_frame(const std::string& label) const {
  if (!desktop_.has_window(label)) return fail("no window " + label);
  auto it = frames_.find(label);
  if (it == frames_.end()) return fail("window " + label + " is not shown yet");
  return it->second;
}

Status HeadlessWindowPlacement::record(std::string what, const std::string& label, int a, int b) {
  if (!desktop_.has_window(label)) return fail("no window " + label);
  // Drag and protect pass no numbers, so their entries hold 0 and 0.
  calls_.push_back({std::move(what), label, a, b});
  return {};
}

Status HeadlessWindowPlacement::move_window(const std::string& label, std::int32_t x, std::int32_t y) {
  return record("move", label, x, y);
}

Status HeadlessWindowPlacement::resize_window(const std::string& label, int width, int height) {
  return record("resize", label, width, height);
}

Status HeadlessWindowPlacement::start_dragging(const std::string& label) { return record("drag", label); }

Status HeadlessWindowPlacement::protect_content(const std::string& label) { return record("protect", label); }

}  // namespace varnisk::platform::headless
