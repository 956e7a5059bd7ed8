#pragma once
// SHA-256 helpers the configuration layer names things with.
#include <string>
#include <string_view>

namespace varnisk::config {

// First 8 bytes of the SHA-256 of the text, as 16 lower-case hex digits.
std::string short_sha256_hex(std::string_view text);
// Standard Base64 (with padding) of raw bytes.
std::string base64_encode(std::string_view bytes);
// 0-15 for a hex digit, -1 otherwise.
int hex_digit_value(char c);
// Bytes of a hex text of even length; empty on a malformed text.
std::string hex_to_bytes(std::string_view hex);

}  // namespace varnisk::config
