#include "core/png_image.h"

#include <gtest/gtest.h>

namespace varnisk::core {
namespace {

TEST(PngImage, RoundTripAndBadInput) {
  RgbaImage image{24, 16, std::vector<std::uint8_t>(24 * 16 * 4, 0)};
  for (std::size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = static_cast<std::uint8_t>(i * 7);
  auto png = encode_png(image);
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ((*png)[1], 'P');
  auto back = decode_png(*png);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, image);
  const std::uint8_t junk[] = {1, 2, 3, 4};
  EXPECT_FALSE(decode_png(junk));
  // A file cut short fails as a whole.
  EXPECT_FALSE(decode_png(std::span(png->data(), png->size() - 20)));
  EXPECT_FALSE(encode_png(RgbaImage{4, 4, {}}));
}

}  // namespace
}  // namespace varnisk::core
