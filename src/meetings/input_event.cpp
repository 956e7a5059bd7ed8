/*
 * Turns a controller's JSON event into a typed Ev, checks its values and maps positions to pixels.
 * deserialize_ev checks only member types and whether numbers fit their fields; whether the values
 * are acceptable is left to within_limits, so a caller needs both, in that order. map_pointer
 * clamps for itself and gives a usable point even for an unchecked position.
 */
#include "meetings/input_event.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/text.h"
#include "meetings/key_table.h"

namespace varnisk::meetings {
namespace {

using core::Json;

// A missing member reads as its default; a present one must have the right type.
bool read_fraction(const Json& ev, const char* key, double& out) {
  const auto it = ev.find(key);
  if (it == ev.end()) return true;
  if (!it->is_number()) return false;
  out = it->get<double>();
  return true;
}

bool read_point(const Json& ev, PointerAt& at) { return read_fraction(ev, "x", at.x) && read_fraction(ev, "y", at.y); }

// Integers only: a number written with a point or an exponent is refused.
bool read_button(const Json& ev, std::uint8_t& out) {
  const auto it = ev.find("b");
  if (it == ev.end()) return true;
  // The range is tested before narrowing, since 256 would otherwise become 0, the left button.
  // Values 3 to 255 pass here and are refused by within_limits.
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 255) return false;
  out = static_cast<std::uint8_t>(it->get<std::uint64_t>());
  return true;
}

bool read_notches(const Json& ev, const char* key, std::int32_t& out) {
  const auto it = ev.find(key);
  if (it == ev.end()) return true;
  if (!it->is_number_integer()) return false;
  // Unsigned values are compared as unsigned: read as a signed 64-bit number, 18446744073709551615
  // would become -1 and pass the range test below.
  if (it->is_number_unsigned()) {
    if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return false;
    out = static_cast<std::int32_t>(it->get<std::uint64_t>());
    return true;
  }
  const std::int64_t v = it->get<std::int64_t>();
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

bool read_text(const Json& ev, const char* key, std::string& out) {
  const auto it = ev.find(key);
  // Unlike positions, buttons and notches, a text member has no default: a missing one is refused.
  if (it == ev.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool fraction_ok(double v) { return std::isfinite(v) && v >= 0 && v <= 1; }
bool point_ok(const PointerAt& at) { return fraction_ok(at.x) && fraction_ok(at.y); }
bool notches_ok(std::int32_t v) { return v >= -kWheelLimit && v <= kWheelLimit; }

bool text_ok(const std::string& s) {
  if (s.empty() || s.find('\0') != std::string::npos) return false;
  std::size_t pos = 0;
  std::size_t count = 0;
  while (pos < s.size()) {
    core::next_code_point(s, pos);
    // Counts code points, not bytes, and stops at the 2001st.
    if (++count > kTextLimit) return false;
  }
  return true;
}

// std::clamp would hand NaN back unchanged, so non-finite values are caught first.
double clamp_fraction(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

template <typename T>
Result<Ev> pointer_event(const Json& ev) {
  T out;
  if (!read_point(ev, out.at)) return fail("invalid");
  // Down and Up have a button and Move has none, so for Move this block is not compiled and a "b"
  // in the JSON is ignored.
  if constexpr (requires { out.b; }) {
    if (!read_button(ev, out.b)) return fail("invalid");
  }
  return Ev{out};
}

}  // namespace

Result<Ev> deserialize_ev(const Json& value) {
  if (!value.is_object()) return fail("invalid");
  const auto tag = value.find("t");
  if (tag == value.end() || !tag->is_string()) return fail("invalid");
  const std::string& t = tag->get_ref<const std::string&>();
  if (t == "m") return pointer_event<Move>(value);
  if (t == "d") return pointer_event<Down>(value);
  if (t == "u") return pointer_event<Up>(value);
  if (t == "w") {
    Wheel w;
    if (!read_point(value, w.at) || !read_notches(value, "dx", w.dx) || !read_notches(value, "dy", w.dy)) {
      return fail("invalid");
    }
    return Ev{w};
  }
  if (t == "kd" || t == "ku") {
    std::string c;
    if (!read_text(value, "c", c)) return fail("invalid");
    return t == "kd" ? Ev{KeyDown{std::move(c)}} : Ev{KeyUp{std::move(c)}};
  }
  if (t == "txt") {
    Text text;
    if (!read_text(value, "s", text.s)) return fail("invalid");
    return Ev{std::move(text)};
  }
  return fail("invalid");
}

bool within_limits(const Ev& ev) {
  struct Check {
    bool operator()(const Move& e) const { return point_ok(e.at); }
    bool operator()(const Down& e) const { return point_ok(e.at) && e.b < 3; }
    bool operator()(const Up& e) const { return point_ok(e.at) && e.b < 3; }
    bool operator()(const Wheel& e) const {
      return point_ok(e.at) && notches_ok(e.dx) && notches_ok(e.dy) && (e.dx != 0 || e.dy != 0);
    }
    // Every table row has both a Windows and a Linux code, so a name accepted here is also found
    // by linux_key_code at injection.
    bool operator()(const KeyDown& e) const { return map_key_code(e.c).has_value(); }
    bool operator()(const KeyUp& e) const { return map_key_code(e.c).has_value(); }
    bool operator()(const Text& e) const { return text_ok(e.s); }
  };
  return std::visit(Check{}, ev);
}

DesktopPoint map_pointer(const ControlDisplay& d, PointerAt at) {
  // The span ends on the last pixel: for a display 1920 wide with its left edge at 1920, x = 1
  // gives 1919 + 1920 = 3839, where the full width would give 3840, already outside. x = 0.5 gives
  // 2879.5, rounded to 2880. A width of 0 gives span 0, so the pointer lands on the left edge.
  const double span_x = std::max(static_cast<double>(d.width) - 1, 0.0);
  const double span_y = std::max(static_cast<double>(d.height) - 1, 0.0);
  return {saturate_i32(clamp_fraction(at.x) * span_x + d.x), saturate_i32(clamp_fraction(at.y) * span_y + d.y)};
}

}  // namespace varnisk::meetings
