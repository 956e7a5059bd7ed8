// The display a controller sees and where the banner goes: the rules as tables.
#include "meetings/control_display.h"

#include <gtest/gtest.h>

#include <limits>

namespace varnisk::meetings {
namespace {

ControlDisplay display(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double scale = 1.0,
                       bool primary = false) {
  return ControlDisplay{x, y, w, h, scale, primary};
}

TEST(ControlDisplay, CoordinateModes) {
  struct Case {
    std::uint32_t w, h;
    ControlDisplay d;
    // 0 is a match in physical pixels, 1 a match in logical ones, 2 the same aspect ratio alone,
    // and 3 means no size was given. nullopt means the size does not fit the display. Physical is
    // tried first: at scale 1 both sizes are equal and the answer is 0.
    std::optional<int> mode;
  } cases[] = {
      {0, 1080, display(0, 0, 1920, 1080), 3},
      {1920, 0, display(0, 0, 1920, 1080), 3},
      {1920, 1080, display(0, 0, 1920, 1080), 0},
      {1920, 1080, display(0, 0, 3840, 2160, 2.0), 1},
      {1918, 1082, display(0, 0, 3840, 2160, 2.0), 1},   // within 2 px either way
      {1917, 1080, display(0, 0, 3840, 2160, 2.0), 2},   // 3 px off: only the aspect is left
      {1920, 1080, display(0, 0, 1920, 1080, 0.0), 0},   // a scale that is not positive counts as 1
      {1280, 721, display(0, 0, 2560, 1440), 2},        // 1.7778 against 1.7753
      {1280, 800, display(0, 0, 2560, 1440), std::nullopt},
      {1024, 768, display(0, 0, 1920, 1080), std::nullopt},
      {100, 100, display(0, 0, 0, 0), std::nullopt},     // a display of no height is not divided by zero
  };
  for (const auto& c : cases) {
    EXPECT_EQ(coordinate_mode(c.w, c.h, c.d), c.mode) << c.w << "x" << c.h << " on " << c.d.width << "x" << c.d.height;
  }
}

TEST(ControlDisplay, DisplayChoice) {
  const auto a = display(0, 0, 1920, 1080, 1.0, true);
  const auto b = display(1920, 0, 1920, 1080);
  // Its logical size is 1920x1080, so a request for that size matches it logically while it
  // matches a and b physically.
  const auto hidpi = display(1920, 0, 3840, 2160, 2.0);
  using Centre = std::optional<DesktopPoint>;
  struct Case {
    const char* what;
    std::uint32_t w, h;
    std::vector<ControlDisplay> displays;
    Centre centre;
    // A better kind of match wins whatever the list order. Among equal matches the display holding
    // the centre comes first, then the primary, then the first listed. Without a size the primary
    // is no fallback: a is primary, yet two displays and no centre give nullopt.
    std::optional<ControlDisplay> chosen;
  } cases[] = {
      {"no size, one display", 0, 0, {a}, std::nullopt, a},
      {"no size, the caller's display", 0, 0, {a, b}, DesktopPoint{2500, 300}, b},
      {"no size, the caller on no display", 0, 0, {a, b}, DesktopPoint{5000, 300}, std::nullopt},
      {"no size, no caller known", 0, 0, {a, b}, std::nullopt, std::nullopt},
      {"the same physical size beats the same logical size", 1920, 1080, {hidpi, a}, std::nullopt, a},
      {"one logical match among two", 1920, 1080, {display(0, 0, 1280, 1024), hidpi}, std::nullopt, hidpi},
      {"two equal matches: the caller's", 1920, 1080, {a, b}, DesktopPoint{2000, 10}, b},
      {"two equal matches, caller on neither: the primary", 1920, 1080, {b, a}, DesktopPoint{-50, -50}, a},
      {"two equal matches, no primary: the first", 1920, 1080, {b, display(0, 0, 1920, 1080)}, std::nullopt, b},
      {"the right edge is not inside", 1920, 1080, {a, b}, DesktopPoint{1920, 0}, b},
      {"nothing fits", 1024, 768, {a, b}, DesktopPoint{10, 10}, std::nullopt},
      {"no displays listed", 0, 0, {}, DesktopPoint{10, 10}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_display(c.w, c.h, c.displays, c.centre), c.chosen) << c.what;
}

TEST(ControlDisplay, WindowCentreHalvesWithIntegerDivision) {
  // The size is halved before it is added: 301 / 2 is 150, and -1921 + 150 is -1771. Halving the
  // sum of both edges instead would give -1770.
  EXPECT_EQ(window_centre({-1921, 10, 301, 201}), (DesktopPoint{-1771, 110}));
  // The centre lies one past the largest 32-bit value, so the sum has to be made in 64 bits.
  EXPECT_EQ(window_centre({std::numeric_limits<std::int32_t>::max(), 0, 2, 2}),
            (DesktopPoint{std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1, 1}));
}

// The expected places follow from a banner 520 wide and 6 below the top, both multiplied by the
// scale. At 1.5 on a width of 2880 that is (2880 - 780) / 2 = 1050 across and 9 down. The
// display's own x and y are added unscaled, and x may end up left of the display, as (200 - 520) /
// 2 = -160 does.
TEST(ControlDisplay, BannerPlacement) {
  struct Case {
    ControlDisplay d;
    DesktopPoint at;
  } cases[] = {
      {display(-1920, 0, 1920, 1080), {-1220, 6}},
      {display(0, 0, 2880, 1620, 1.5), {1050, 9}},
      {display(0, 0, 1921, 1080), {701, 6}},          // 700.5 rounds away from zero
      {display(-1921, 0, 1920, 1080), {-1221, 6}},    // -1220.5 too
      {display(100, 50, 1920, 1080, 0), {800, 56}},   // scale 0 counts as 1
      {display(0, 0, 200, 100), {-160, 6}},           // wider than the display: centred all the same
  };
  for (const auto& c : cases) EXPECT_EQ(banner_position(c.d), c.at) << c.d.x << "," << c.d.width;
}

TEST(ControlDisplay, SaturatingConversion) {
  // Converting NaN or an out-of-range double to an integer is undefined in C++, so these inputs
  // need a fixed answer: 0 for NaN and the nearest limit for the others.
  EXPECT_EQ(saturate_i32(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(saturate_i32(1e12), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(saturate_i32(-1e12), std::numeric_limits<std::int32_t>::min());
  // Halves round away from zero, so -2.5 gives -3, not -2.
  EXPECT_EQ(saturate_i32(-2.5), -3);
  EXPECT_EQ(saturate_i32(2.49), 2);
}

}  // namespace
}  // namespace varnisk::meetings
