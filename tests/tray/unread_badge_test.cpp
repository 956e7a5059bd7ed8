#include "tray/unread_badge.h"

#include <gtest/gtest.h>

namespace varnisk::tray {
namespace {

RgbaImage transparent(std::uint32_t w, std::uint32_t h) {
  return {w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 0)};
}

const std::uint8_t* pixel(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  return &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
}

TEST(UnreadBadge, DrawsARedDiscTopRightAndLeavesTheRestAlone) {
  const RgbaImage icon = transparent(32, 32);
  const RgbaImage marked = draw_unread_badge(icon);
  // Centre of the disc: r = 8.96, rim 2 → centre near (21, 11).
  const auto* red = pixel(marked, 21, 11);
  EXPECT_EQ(red[0], 0xE5);
  EXPECT_EQ(red[3], 255);
  const auto* corner = pixel(marked, 0, 31);
  EXPECT_EQ(corner[3], 0);  // bottom-left untouched
  const auto* rim = pixel(marked, 31, 11);
  EXPECT_GT(rim[1], 0x80);  // light rim at the right edge
  EXPECT_EQ(draw_unread_badge(RgbaImage{2, 2, {1, 2, 3}}), (RgbaImage{2, 2, {1, 2, 3}}));
}

TEST(UnreadBadge, PngRoundTripAndBadInput) {
  const RgbaImage marked = draw_unread_badge(transparent(24, 16));
  auto png = encode_png(marked);
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ((*png)[1], 'P');
  auto back = decode_png(*png);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, marked);
  const std::uint8_t junk[] = {1, 2, 3, 4};
  EXPECT_FALSE(decode_png(junk));
  EXPECT_FALSE(encode_png(RgbaImage{4, 4, {}}));
}

}  // namespace
}  // namespace varnisk::tray
