/*
 * Converts between RGBA pixels and PNG bytes through libpng's simplified API. The functions share
 * one pattern: set the version, tie png_image_free to scope exit, and turn a failed call into an
 * error with libpng's message.
 */
#include "core/png_image.h"

#include <png.h>

#include <memory>
#include <string>

namespace varnisk::core {
namespace {

// Releases what libpng attached to the struct, not the struct itself, which lives on the caller's
// stack.
struct PngImageFree {
  void operator()(png_image* image) const { png_image_free(image); }
};

}  // namespace

Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) {
  // libpng is not told the buffer's length, so a short one would be read past its end; a 2x2 image
  // needs 16 bytes.
  if (image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) return fail("png: size mismatch");
  png_image info{};
  info.version = PNG_IMAGE_VERSION;
  info.width = image.width;
  info.height = image.height;
  info.format = PNG_FORMAT_RGBA;
  std::unique_ptr<png_image, PngImageFree> owner(&info);
  png_alloc_size_t size = 0;
  // With a null buffer this call only works out the size needed.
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

Result<PngSize> png_size(std::span<const std::uint8_t> bytes) {
  png_image info{};
  info.version = PNG_IMAGE_VERSION;
  std::unique_ptr<png_image, PngImageFree> owner(&info);
  if (!png_image_begin_read_from_memory(&info, bytes.data(), bytes.size())) {
    return fail(std::string("png: ") + info.message);
  }
  return PngSize{info.width, info.height};
}

Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes) {
  png_image info{};
  info.version = PNG_IMAGE_VERSION;
  std::unique_ptr<png_image, PngImageFree> owner(&info);
  if (!png_image_begin_read_from_memory(&info, bytes.data(), bytes.size())) {
    return fail(std::string("png: ") + info.message);
  }
  // Must come before PNG_IMAGE_SIZE, which depends on the format.
  info.format = PNG_FORMAT_RGBA;
  RgbaImage image{info.width, info.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(info))};
  if (!png_image_finish_read(&info, nullptr, image.rgba.data(), 0, nullptr)) {
    return fail(std::string("png: ") + info.message);
  }
  return image;
}

}  // namespace varnisk::core
