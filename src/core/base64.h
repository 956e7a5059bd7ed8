#pragma once
// Standard Base64 (RFC 4648 alphabet with "+" and "/") read strictly: canonical
// "=" padding, no white space or other characters, and the unused bits of the
// last symbol zero, so every byte string has exactly one accepted text.
#include <optional>
#include <string>
#include <string_view>

namespace varnisk::core {

// The decoded bytes, or none for any fault.
std::optional<std::string> base64_decode_strict(std::string_view text);

}  // namespace varnisk::core
