#pragma once
// SHA-256 names and hex digits: per-account files and capabilities are named after a
// server address without putting the address itself into a file name.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace varnisk::core {

// The first `bytes` bytes (at most 32) of SHA-256 over the text's bytes, as lower-case hex digits.
std::string sha256_hex_prefix(std::string_view text, std::size_t bytes);

// The first 8 bytes of SHA-256 over the text's bytes, as 16 lower-case hex digits.
std::string short_sha256_hex(std::string_view text);

// Bytes as lower-case hex digits, two per byte.
std::string lower_hex(std::span<const unsigned char> bytes);
// The same written to `out`, which has room for two characters per byte.
void write_lower_hex(std::span<const unsigned char> bytes, char* out);

// The bytes of a hex text (either case) of even length; empty for any other text.
std::string hex_to_bytes(std::string_view hex);
// The same written to `out`, which has room for half as many bytes as `hex` has characters;
// false for any other text (`out` then holds garbage).
bool hex_to_bytes(std::string_view hex, unsigned char* out);

}  // namespace varnisk::core
