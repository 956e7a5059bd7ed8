#pragma once
// RGBA images and their PNG form: icons drawn by the program (the unread mark),
// the organisation's logo, and the files the tray and the windows show.
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"

namespace varnisk::core {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // 4 bytes a pixel, row by row
  bool operator==(const RgbaImage&) const = default;
};

struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image);
// The size the file's header gives, without decoding the pixels.
Result<PngSize> png_size(std::span<const std::uint8_t> bytes);
// The whole image decoded; any fault of the file fails.
Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes);

}  // namespace varnisk::core
