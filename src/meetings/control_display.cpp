/*
 * Finds the display that an image of a given size most likely shows, and places the banner on it.
 * coordinate_mode rates one display, a lower number being a closer match, and choose_display keeps
 * the best-rated ones and settles ties by the window centre, then the primary flag, then list
 * order. Positions are computed in wider types and narrowed last.
 */
#include "meetings/control_display.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace varnisk::meetings {
namespace {

double scale_of(const ControlDisplay& d) { return d.scale > 0 ? d.scale : 1.0; }

bool contains(const ControlDisplay& d, DesktopPoint p) {
  // Widened so that position plus size can't overflow. The far edges are excluded: a display at 0
  // with width 1920 holds 1919 but not 1920, so adjacent displays don't both claim a point.
  const std::int64_t x = d.x;
  const std::int64_t y = d.y;
  return x <= p.x && p.x < x + static_cast<std::int64_t>(d.width) && y <= p.y &&
         p.y < y + static_cast<std::int64_t>(d.height);
}

}  // namespace

// Gives 0 for the exact pixel size, 1 for the size divided by the scale within 2 pixels, 2 for the
// same aspect ratio within 1 percent, 3 when no size is known. For a 2880x1800 display at scale 2,
// 1440x900 gives 1 and 720x450 gives 2.
std::optional<int> coordinate_mode(std::uint32_t width, std::uint32_t height, const ControlDisplay& d) {
  if (width == 0 || height == 0) return 3;
  if (d.width == width && d.height == height) return 0;
  const double s = scale_of(d);
  const double w = width;
  const double h = height;
  if (std::abs(d.width / s - w) <= 2 && std::abs(d.height / s - h) <= 2) return 1;
  const double aspect = w / h;
  // The lower bound of 1 avoids dividing by a zero height.
  const double display_aspect = static_cast<double>(d.width) / std::max<double>(d.height, 1);
  if (std::abs(display_aspect - aspect) / aspect < 0.01) return 2;
  return std::nullopt;
}

std::optional<ControlDisplay> choose_display(std::uint32_t width, std::uint32_t height,
                                             const std::vector<ControlDisplay>& displays,
                                             std::optional<DesktopPoint> window_centre) {
  std::optional<int> best;
  for (const auto& d : displays) {
    if (auto mode = coordinate_mode(width, height, d)) best = best ? std::min(*best, *mode) : *mode;
  }
  if (!best) return std::nullopt;
  std::vector<ControlDisplay> winners;
  for (const auto& d : displays) {
    if (coordinate_mode(width, height, d) == best) winners.push_back(d);
  }
  // A lone display is accepted even without a known size.
  if (winners.size() == 1 && (displays.size() == 1 || *best <= 2)) return winners.front();
  if (window_centre) {
    for (const auto& d : winners) {
      if (contains(d, *window_centre)) return d;
    }
  }
  // Several displays, no size to go by and no display known to hold the caller: refuse to guess.
  if (*best == 3) return std::nullopt;
  for (const auto& d : winners) {
    if (d.primary) return d;
  }
  // Reached when neither the centre nor a primary flag decides; winners can't be empty here, since
  // best came from one of the displays.
  return winners.front();
}

DesktopPoint window_centre(const platform::WindowFrame& frame) {
  return {static_cast<std::int64_t>(frame.x) + frame.width / 2, static_cast<std::int64_t>(frame.y) + frame.height / 2};
}

std::int32_t saturate_i32(double value) {
  // NaN has to be handled first, because it fails both range comparisons below and its conversion
  // to an integer is undefined.
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (rounded >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(rounded);
}

DesktopPoint banner_position(const ControlDisplay& d) {
  const double s = scale_of(d);
  // The banner size is multiplied by the scale to match the display's pixels, and half of the
  // remaining width goes to the left. A banner wider than the display therefore starts left of its
  // edge.
  return {saturate_i32(d.x + (d.width - kBannerWidth * s) / 2), saturate_i32(d.y + kBannerTopGap * s)};
}

}  // namespace varnisk::meetings
