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

}  // namespace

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
