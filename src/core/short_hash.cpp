#include "core/short_hash.h"

#include <openssl/evp.h>

#include <algorithm>

#include "core/text.h"

namespace varnisk::core {

std::string sha256_hex_prefix(std::string_view text, std::size_t bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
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
  if (hex.size() % 2 != 0) return {};
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_digit_value(hex[i]);
    const int low = hex_digit_value(hex[i + 1]);
    if (high < 0 || low < 0) return {};
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

}  // namespace varnisk::core
