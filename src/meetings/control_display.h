#pragma once
// Which display a remote controller sees, and where the warning banner goes on
// it. Pure functions over the display list, so every rule is a table test.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/window_placement.h"

namespace varnisk::meetings {

// One display as a session uses it: physical pixels on the virtual desktop.
using ControlDisplay = platform::DisplayInfo;

struct DesktopPoint {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const DesktopPoint&) const = default;
};

inline constexpr int kBannerWidth = 520;
inline constexpr int kBannerHeight = 48;
inline constexpr int kBannerTopGap = 6;

// How well display `d` matches the controller's view of width × height: 0 the
// same physical size, 1 the same logical size within 2 px, 2 the same aspect
// within 1 %, 3 no size reported; none when it does not match.
std::optional<int> coordinate_mode(std::uint32_t width, std::uint32_t height, const ControlDisplay& d);

// The display the controller sees, given the view size, the displays in the
// platform's order and the centre of the calling window when known; none
// when no display fits.
std::optional<ControlDisplay> choose_display(std::uint32_t width, std::uint32_t height,
                                             const std::vector<ControlDisplay>& displays,
                                             std::optional<DesktopPoint> window_centre);

// (x + width / 2, y + height / 2), halving with integer division.
DesktopPoint window_centre(const platform::WindowFrame& frame);

// The banner's top-left corner on display `d`, in physical pixels: centred,
// 6 logical pixels below the top edge.
DesktopPoint banner_position(const ControlDisplay& d);

// A double rounded half away from zero into the signed 32-bit range; NaN is 0.
std::int32_t saturate_i32(double value);

}  // namespace varnisk::meetings
