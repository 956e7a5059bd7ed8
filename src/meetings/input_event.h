#pragma once
// One input event of a remote controller ("ev" of remote_input), its JSON
// reading, its limits, and where a pointer position lands on the desktop.
#include <cstdint>
#include <string>
#include <variant>

#include "core/json.h"
#include "core/result.h"
#include "meetings/control_display.h"

namespace varnisk::meetings {

// Positions are fractions of the shared display: 0 the left or top edge, 1 the other.
struct PointerAt {
  double x = 0;
  double y = 0;
  bool operator==(const PointerAt&) const = default;
};
struct Move {
  PointerAt at;
  bool operator==(const Move&) const = default;
};
struct Down {
  PointerAt at;
  std::uint8_t b = 0;  // 0 left, 1 middle, 2 right
  bool operator==(const Down&) const = default;
};
struct Up {
  PointerAt at;
  std::uint8_t b = 0;
  bool operator==(const Up&) const = default;
};
struct Wheel {
  PointerAt at;
  std::int32_t dx = 0;  // notches; positive scrolls right
  std::int32_t dy = 0;  // positive scrolls down
  bool operator==(const Wheel&) const = default;
};
struct KeyDown {
  std::string c;  // a key table name
  bool operator==(const KeyDown&) const = default;
};
struct KeyUp {
  std::string c;
  bool operator==(const KeyUp&) const = default;
};
struct Text {
  std::string s;
  bool operator==(const Text&) const = default;
};

using Ev = std::variant<Move, Down, Up, Wheel, KeyDown, KeyUp, Text>;

inline constexpr std::size_t kTextLimit = 2000;  // characters of one Text event
inline constexpr std::int32_t kWheelLimit = 50;  // notches either way

// {"t": "m"|"d"|"u"|"w"|"kd"|"ku"|"txt", ...}; other members are ignored.
Result<Ev> deserialize_ev(const core::Json& value);

// The per-event limits: positions finite within [0, 1], buttons 0 to 2, wheel
// notches within ±50 and not both zero, keys from the key table, texts of 1 to
// 2000 characters without NUL.
bool within_limits(const Ev& ev);

// A position on display `d` in desktop pixels: each fraction clamped to [0, 1]
// (NaN and infinities as 0), then x · (width − 1) + left, rounded.
DesktopPoint map_pointer(const ControlDisplay& d, PointerAt at);

}  // namespace varnisk::meetings
