#pragma once
// The unread mark on the tray icon: a red dot with a white ring in the icon's
// top-right corner, and PNG in and out for the icon files the tray shows.
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"

namespace varnisk::tray {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // 4 bytes a pixel, row by row
  bool operator==(const RgbaImage&) const = default;
};

// A copy of the icon with the unread dot drawn into its top-right corner; an
// empty icon or a buffer shorter than its size comes back unchanged.
RgbaImage draw_unread_badge(const RgbaImage& icon);

Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image);
Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes);

}  // namespace varnisk::tray
