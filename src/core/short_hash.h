#pragma once
// Names per-account files and capabilities after a server address without putting
// the address itself into a file name.
#include <span>
#include <string>
#include <string_view>

namespace varnisk::core {

// The first 8 bytes of SHA-256 over the text's bytes, as 16 lower-case hex digits.
std::string short_sha256_hex(std::string_view text);

// Bytes as lower-case hex digits, two per byte.
std::string lower_hex(std::span<const unsigned char> bytes);

}  // namespace varnisk::core
