/*
 * Converts between raw bytes and their text forms, and shortens a SHA-256 digest to a fixed-length
 * hex name. The functions keep no state.
 */
#include "config/digest.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cstdio>

namespace varnisk::config {

std::string short_sha256_hex(std::string_view text) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  std::string out;
  // Two digits and the terminating null that snprintf writes.
  char pair[3];
  for (int i = 0; i < 8; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    out += pair;
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  // Every started group of three bytes takes four characters, plus one for the null
  // EVP_EncodeBlock appends: 5 bytes give 4 * 2 + 1 = 9.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  // The returned count leaves out that null, so 9 shrinks to 8.
  out.resize(static_cast<std::size_t>(written));
  return out;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string hex_to_bytes(std::string_view hex) {
  // An empty input also returns empty, so the result alone doesn't tell it from a malformed one.
  if (hex.size() % 2 != 0) return {};
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_digit_value(hex[i]);
    const int low = hex_digit_value(hex[i + 1]);
    if (high < 0 || low < 0) return {};
    // For "4f" this is 4 * 16 + 15 = 79. Both letter cases are accepted.
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

}  // namespace varnisk::config
