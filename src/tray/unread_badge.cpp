#include "tray/unread_badge.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace varnisk::tray {
namespace {

struct PngImageFree {
  void operator()(png_image* image) const { png_image_free(image); }
};

// Blends one colour over a pixel with the given coverage (0..1).
void blend(std::uint8_t* px, const std::uint8_t (&color)[3], double coverage) {
  const double a = std::clamp(coverage, 0.0, 1.0);
  for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>(std::lround(px[c] * (1 - a) + color[c] * a));
  px[3] = static_cast<std::uint8_t>(std::lround(px[3] + (255 - px[3]) * a));
}

}  // namespace

RgbaImage draw_unread_badge(const RgbaImage& icon) {
  RgbaImage out = icon;
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return out;
  }
  static constexpr std::uint8_t kRed[3] = {0xE5, 0x39, 0x35};
  static constexpr std::uint8_t kRim[3] = {0xFF, 0xFF, 0xFF};
  const double size = std::min(icon.width, icon.height);
  const double radius = size * 0.28;
  const double rim = std::max(1.0, size / 16.0);
  const double cx = icon.width - radius - rim, cy = radius + rim;
  for (std::uint32_t y = 0; y < icon.height; ++y) {
    for (std::uint32_t x = 0; x < icon.width; ++x) {
      const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      std::uint8_t* px = &out.rgba[(static_cast<std::size_t>(y) * icon.width + x) * 4];
      // Anti-aliased edges: one pixel of falloff at each boundary.
      blend(px, kRim, radius + rim + 0.5 - d);
      blend(px, kRed, radius + 0.5 - d);
    }
  }
  return out;
}

Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) {
  if (image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) return fail("png: size mismatch");
  png_image info{};
  info.version = PNG_IMAGE_VERSION;
  info.width = image.width;
  info.height = image.height;
  info.format = PNG_FORMAT_RGBA;
  std::unique_ptr<png_image, PngImageFree> owner(&info);
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&info, nullptr, &size, 0, image.rgba.data(), 0, nullptr)) {
    return fail(std::string("png: ") + info.message);
  }
  std::vector<std::uint8_t> bytes(size);
  if (!png_image_write_to_memory(&info, bytes.data(), &size, 0, image.rgba.data(), 0, nullptr)) {
    return fail(std::string("png: ") + info.message);
  }
  bytes.resize(size);
  return bytes;
}

Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes) {
  png_image info{};
  info.version = PNG_IMAGE_VERSION;
  std::unique_ptr<png_image, PngImageFree> owner(&info);
  if (!png_image_begin_read_from_memory(&info, bytes.data(), bytes.size())) {
    return fail(std::string("png: ") + info.message);
  }
  info.format = PNG_FORMAT_RGBA;
  RgbaImage image{info.width, info.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(info))};
  if (!png_image_finish_read(&info, nullptr, image.rgba.data(), 0, nullptr)) {
    return fail(std::string("png: ") + info.message);
  }
  return image;
}

}  // namespace varnisk::tray
