#pragma once
// Lower-case hex digits read in bulk: the compact forms of the pair state's digests and
// node ids are decoded from every such text the state file holds.
#include <array>
#include <cstddef>
#include <string_view>

namespace varnisk::sync::lower_hex {

// Each byte's value as a lower-case hex digit, or -1.
inline constexpr auto kValues = [] {
  std::array<signed char, 256> values{};
  for (auto& v : values) v = -1;
  for (int c = '0'; c <= '9'; ++c) values[static_cast<std::size_t>(c)] = static_cast<signed char>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) values[static_cast<std::size_t>(c)] = static_cast<signed char>(c - 'a' + 10);
  return values;
}();

inline int nibble(char c) { return kValues[static_cast<unsigned char>(c)]; }

// Writes the bytes of `digits` (an even count of lower-case hex digits) to `out`; false when
// any is not one (`out` then holds garbage).
inline bool decode(std::string_view digits, unsigned char* out) {
  int bad = 0;  // negative once any digit was not one
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    const int high = nibble(digits[i]);
    const int low = nibble(digits[i + 1]);
    bad |= high | low;
    *out++ = static_cast<unsigned char>(high << 4 | low);
  }
  return bad >= 0;
}

}  // namespace varnisk::sync::lower_hex
