#pragma once
// Lower-case hex digits read in bulk: the compact forms of the pair state's digests and
// node ids are decoded from every such text the state file holds. Upper case is refused, so a
// text kept in compact form is written back as the very text read.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Eight digits read together as the bytes of a word (the first digit in the lowest byte) into
// four bytes at `out`; false when any is not a lower-case hex digit.
inline bool decode8(const char* digits, unsigned char* out) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kTops = 0x8080808080808080ULL;
  std::uint64_t v;
  std::memcpy(&v, digits, 8);
  // For bytes below 0x80: the top bit set where the byte is at least `low` / above `high`.
  auto at_least = [&](unsigned low) { return v + kOnes * (0x80 - low); };
  auto above = [&](unsigned high) { return v + kOnes * (0x7F - high); };
  const std::uint64_t digit = at_least('0') & ~above('9') & kTops;
  const std::uint64_t letter = at_least('a') & ~above('f') & kTops;
  if ((v & kTops) != 0 || (digit | letter) != kTops) return false;
  // Each byte's value, then each pair of them as one byte, the pairs gathered into four bytes.
  const std::uint64_t values = (v & (kOnes * 0x0F)) + (letter >> 7) * 9;
  std::uint64_t pairs = ((values << 4) & 0x00F000F000F000F0ULL) | ((values >> 8) & 0x000F000F000F000FULL);
  pairs = (pairs | pairs >> 8) & 0x0000FFFF0000FFFFULL;
  pairs = (pairs | pairs >> 16) & 0x00000000FFFFFFFFULL;
  const auto bytes = static_cast<std::uint32_t>(pairs);
  std::memcpy(out, &bytes, 4);
  return true;
}

}  // namespace detail

// Writes the bytes of `digits` (an even count of lower-case hex digits) to `out`; false when
// any is not one (`out` then holds garbage).
inline bool decode(std::string_view digits, unsigned char* out) {
  if (digits.size() % 2 != 0) return false;
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little)
    for (; i + 8 <= digits.size(); i += 8, out += 4)
      if (!detail::decode8(digits.data() + i, out)) return false;
  int bad = 0;  // negative once any byte was not a digit
  for (; i < digits.size(); i += 2) {
    const int high = detail::kDigitValues[static_cast<unsigned char>(digits[i])];
    const int low = detail::kDigitValues[static_cast<unsigned char>(digits[i + 1])];
    bad |= high | low;
    *out++ = static_cast<unsigned char>(high << 4 | low);
  }
  return bad >= 0;
}

}  // namespace varnisk::sync::lower_hex
