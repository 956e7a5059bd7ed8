#include "tray/unread_badge.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace varnisk::tray {
namespace {

RgbaImage transparent(std::uint32_t w, std::uint32_t h) {
  return {w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 0)};
}

const std::uint8_t* pixel(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  return &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
}

TEST(UnreadBadge, DrawsTheRedDotWithAWhiteRingTopRight) {
  const RgbaImage marked = draw_unread_badge(transparent(10, 10));
  // r = 3, centre (6.5, 3.5), ring out to 4.2.
  const std::uint8_t red[4] = {220, 38, 38, 255}, white[4] = {255, 255, 255, 255}, clear[4] = {0, 0, 0, 0};
  struct Case {
    std::uint32_t x, y;
    const std::uint8_t* rgba;
  } cases[] = {{6, 3, red}, {9, 3, red}, {6, 7, white}, {9, 0, clear}, {0, 0, clear}};
  for (const auto& c : cases) {
    EXPECT_TRUE(std::equal(c.rgba, c.rgba + 4, pixel(marked, c.x, c.y))) << c.x << "," << c.y;
  }
  // r = 0.22 × 32 = 7.04: the centre (24.46, 7.54) is red, the bottom-left corner untouched.
  const RgbaImage big = draw_unread_badge(transparent(32, 32));
  EXPECT_TRUE(std::equal(red, red + 4, pixel(big, 24, 7)));
  EXPECT_TRUE(std::equal(clear, clear + 4, pixel(big, 0, 31)));
  EXPECT_EQ(draw_unread_badge(RgbaImage{2, 2, {1, 2, 3}}), (RgbaImage{2, 2, {1, 2, 3}}));
  EXPECT_EQ(draw_unread_badge(RgbaImage{0, 2, {}}), (RgbaImage{0, 2, {}}));
}

}  // namespace
}  // namespace varnisk::tray
