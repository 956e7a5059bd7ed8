#include "tray/unread_badge.h"

#include <algorithm>
#include <cmath>

namespace varnisk::tray {

RgbaImage draw_unread_badge(const RgbaImage& icon) {
  RgbaImage out = icon;
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() < static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return out;
  }
  // Single-precision arithmetic throughout, so the dot's edge pixels are the same everywhere.
  const float r = std::max(0.22f * static_cast<float>(std::min(icon.width, icon.height)), 3.0f);
  const float cx = static_cast<float>(icon.width) - r - 0.5f;
  const float cy = r + 0.5f;
  const float outer = r + 1.2f;
  static constexpr std::uint8_t kRed[4] = {220, 38, 38, 255};
  static constexpr std::uint8_t kWhite[4] = {255, 255, 255, 255};
  for (std::uint32_t y = 0; y < icon.height; ++y) {
    for (std::uint32_t x = 0; x < icon.width; ++x) {
      const float dx = static_cast<float>(x) + 0.5f - cx;
      const float dy = static_cast<float>(y) + 0.5f - cy;
      const float d = std::sqrt(dx * dx + dy * dy);
      const std::uint8_t* color = d <= r ? kRed : (d <= outer ? kWhite : nullptr);
      if (color != nullptr) std::copy(color, color + 4, &out.rgba[(static_cast<std::size_t>(y) * icon.width + x) * 4]);
    }
  }
  return out;
}

}  // namespace varnisk::tray
