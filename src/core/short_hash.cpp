/*
 * Hashes a text in one call and converts between raw bytes and hex digits. The naming functions
 * cut the digest first and then go through lower_hex(), while decoding runs through a table built
 * once from hex_digit_value().
 */
#include "core/short_hash.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

#include "core/text.h"

namespace varnisk::core {

std::string sha256_hex_prefix(std::string_view text, std::size_t bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  // Cutting bytes before the conversion gives two digits per byte kept: 8 bytes make 16 digits,
  // and a request above 32 is clamped to the whole digest.
  return lower_hex(std::span<const unsigned char>(digest, std::min<std::size_t>(bytes, length)));
}

std::string short_sha256_hex(std::string_view text) { return sha256_hex_prefix(text, 8); }

void write_lower_hex(std::span<const unsigned char> bytes, char* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char b : bytes) {
    *out++ = kHex[b >> 4];
    *out++ = kHex[b & 0xF];
  }
}

std::string lower_hex(std::span<const unsigned char> bytes) {
  std::string out(bytes.size() * 2, '\0');
  write_lower_hex(bytes, out.data());
  return out;
}

std::string hex_to_bytes(std::string_view hex) {
  std::string out(hex.size() / 2, '\0');
  // The pointer overload judges the text; an odd length or a bad character gives an empty string
  // here.
  if (!hex_to_bytes(hex, reinterpret_cast<unsigned char*>(out.data()))) return {};
  return out;
}

// Bulk decoding reads `hex_digit_value`'s answers from a table: the pair state's digests and
// node ids are decoded from every such text a state file holds.
bool hex_to_bytes(std::string_view hex, unsigned char* out) {
  static const auto kDigitValues = [] {
    std::array<signed char, 256> values{};
    for (std::size_t c = 0; c < values.size(); ++c)
      values[c] = static_cast<signed char>(hex_digit_value(static_cast<char>(c)));
    return values;
  }();
  if (hex.size() % 2 != 0) return false;
  int bad = 0;  // negative once any character was not a digit
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = kDigitValues[static_cast<unsigned char>(hex[i])];
    const int low = kDigitValues[static_cast<unsigned char>(hex[i + 1])];
    // A non-digit is -1, all bits set, so OR-ing it in leaves the sign negative for good and the
    // loop needs no branch per character.
    bad |= high | low;
    *out++ = static_cast<unsigned char>(high << 4 | low);
  }
  return bad >= 0;
}

}  // namespace varnisk::core
