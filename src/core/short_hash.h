#pragma once
// Names per-account files and capabilities after a server address without putting
// the address itself into a file name.
#include <string>
#include <string_view>

namespace varnisk::core {

// The first 8 bytes of SHA-256 over the text's bytes, as 16 lower-case hex digits.
std::string short_sha256_hex(std::string_view text);

}  // namespace varnisk::core
