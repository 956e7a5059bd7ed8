// A controller's input event: its JSON reading, its limits, where a position lands.
#include "meetings/input_event.h"

#include <gtest/gtest.h>

#include <limits>

namespace varnisk::meetings {
namespace {

using core::Json;

// Folds a failed read into nullopt and drops its reason, so a row that cannot be read shows up as
// a failed comparison instead of a dereference of an empty result.
std::optional<Ev> read(const std::string& text) {
  auto ev = deserialize_ev(Json::parse(text));
  return ev ? std::optional<Ev>(*ev) : std::nullopt;
}

// Reading and limits are separate steps: this test never calls within_limits, so button 255 and
// wheel steps at both ends of the 32-bit range are good reads.
TEST(InputEvent, ReadsEachTagAndDefaultsMissingMembers) {
  struct Case {
    const char* json;
    Ev ev;
  } cases[] = {
      {R"({"t":"m"})", Move{{0, 0}}},
      {R"({"t":"m","x":0.5,"y":1,"extra":[1,2]})", Move{{0.5, 1}}},
      {R"({"t":"d","x":0.25,"y":0.75,"b":1})", Down{{0.25, 0.75}, 1}},
      {R"({"t":"u","b":2})", Up{{0, 0}, 2}},
      {R"({"t":"d","b":255})", Down{{0, 0}, 255}},  // read here, refused by the limits
      {R"({"t":"w","dy":-50})", Wheel{{0, 0}, 0, -50}},
      {R"({"t":"w","dx":2147483647,"dy":-2147483648})", Wheel{{0, 0}, 2147483647, -2147483648}},
      {R"({"t":"kd","c":"KeyA"})", KeyDown{"KeyA"}},
      {R"({"t":"ku","c":"nonsense"})", KeyUp{"nonsense"}},
      {R"({"t":"txt","s":"é\n"})", Text{"é\n"}},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.json), c.ev) << c.json;
}

TEST(InputEvent, RefusesWhatCannotBeRead) {
  // The numeric rows sit just past what can be read: 256 for b, one beyond either 32-bit end for
  // the wheel. 1.0 and 1e0 are whole in value but still refused for b. A missing c or s refuses
  // the event, whereas a missing x, y or b reads as 0.
  const char* cases[] = {
      R"({})", R"({"t":"x"})", R"({"t":5})", R"([])", R"("m")", R"(null)",
      R"({"t":"m","x":"0.5"})", R"({"t":"m","y":null})",
      R"({"t":"d","b":1.0})", R"({"t":"d","b":1e0})", R"({"t":"d","b":-1})", R"({"t":"d","b":256})",
      R"({"t":"w","dy":1.5})", R"({"t":"w","dx":2147483648})", R"({"t":"w","dy":-2147483649})",
      R"({"t":"kd"})", R"({"t":"ku","c":30})", R"({"t":"txt"})", R"({"t":"txt","s":null})",
  };
  for (const char* c : cases) EXPECT_FALSE(read(c)) << c;
}

TEST(InputEvent, Limits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Rows pair a value on the edge with one just past it. Text counts characters, not bytes: 2000
  // "é" pass and 2001 fail. The NUL row passes its length of 3, since the literal alone would end
  // at the NUL and become the acceptable "a".
  struct Case {
    Ev ev;
    bool ok;
  } cases[] = {
      {Move{{0, 1}}, true},
      {Move{{-0.0, 0}}, true},
      {Move{{1.0000001, 0}}, false},
      {Move{{0, -0.0001}}, false},
      {Move{{nan, 0}}, false},
      {Move{{0, inf}}, false},
      {Down{{0.5, 0.5}, 2}, true},
      {Down{{0.5, 0.5}, 3}, false},
      {Up{{0.5, 0.5}, 3}, false},
      {Wheel{{0, 0}, 0, 0}, false},
      {Wheel{{0, 0}, 0, 51}, false},
      {Wheel{{0, 0}, -51, 1}, false},
      {Wheel{{0, 0}, 0, -50}, true},
      {Wheel{{2, 0}, 0, 1}, false},
      {KeyDown{"KeyA"}, true},
      {KeyDown{"keya"}, false},
      {KeyUp{"NumpadEnter"}, true},
      {Text{""}, false},
      {Text{std::string(2000 * 1, 'a')}, true},
      {Text{[] { std::string s; for (int i = 0; i < 2000; ++i) s += "é"; return s; }()}, true},  // 4000 bytes
      {Text{[] { std::string s; for (int i = 0; i < 2001; ++i) s += "é"; return s; }()}, false},
      {Text{std::string("a\0b", 3)}, false},
  };
  // A failure prints the variant's alternative index, which tells the kind of event, not the row.
  for (const auto& c : cases) EXPECT_EQ(within_limits(c.ev), c.ok) << c.ev.index();
}

TEST(InputEvent, PointerPositionsLandOnTheSessionsDisplay) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Lies left of the origin, so x is negative. A position scales by size minus one: x 1 gives
  // -1920 + 1919 = -1, the last column, and not 0, which is off this display.
  const ControlDisplay left{-1920, 0, 1920, 1080, 1.0, false};
  // Size minus one is 0 here, so even position 1 stays on the single pixel.
  const ControlDisplay one_pixel{10, 20, 1, 1, 1.0, false};
  struct Case {
    ControlDisplay d;
    PointerAt at;
    DesktopPoint p;
  } cases[] = {
      {left, {1, 1}, {-1, 1079}},
      {left, {0, 0}, {-1920, 0}},
      {left, {0.5, 0.5}, {-961, 540}},  // -960.5 and 539.5 round away from zero
      {left, {2, -1}, {-1, 0}},         // clamped
      {left, {nan, std::numeric_limits<double>::infinity()}, {-1920, 0}},
      {one_pixel, {1, 1}, {10, 20}},
  };
  for (const auto& c : cases) EXPECT_EQ(map_pointer(c.d, c.at), c.p) << c.at.x << "," << c.at.y;
}

}  // namespace
}  // namespace varnisk::meetings
