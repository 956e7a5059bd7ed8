#pragma once
// Lower-case hex digits read in bulk: the compact forms of the pair state's digests and
// node ids are decoded from every such text the state file holds. Upper case is refused, so a
// text kept in compact form is written back as the very text read.
#include <array>
#include <cstddef>
#include <string_view>

namespace varnisk::sync::lower_hex {

namespace detail {

// Each byte's value as a lower-case hex digit, -1 for any other byte.
inline constexpr std::array<signed char, 256> kDigitValues = [] {
  std::array<signed char, 256> values{};
  for (std::size_t c = 0; c < values.size(); ++c)
    values[c] = c >= '0' && c <= '9'   ? static_cast<signed char>(c - '0')
                : c >= 'a' && c <= 'f' ? static_cast<signed char>(c - 'a' + 10)
                                       : static_cast<signed char>(-1);
  return values;
}();

}  // namespace detail

// Writes the bytes of `digits` (an even count of lower-case hex digits) to `out`; false when
// any is not one (`out` then holds garbage).
inline bool decode(std::string_view digits, unsigned char* out) {
  if (digits.size() % 2 != 0) return false;
  int bad = 0;  // negative once any byte was not a digit
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int high = detail::kDigitValues[static_cast<unsigned char>(digits[i])];
    const int low = detail::kDigitValues[static_cast<unsigned char>(digits[i + 1])];
    bad |= high | low;
    *out++ = static_cast<unsigned char>(high << 4 | low);
  }
  return bad >= 0;
}

}  // namespace varnisk::sync::lower_hex
