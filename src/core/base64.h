#pragma once
// Base64 (RFC 4648). Written: the standard alphabet with "=" padding, or the URL
// alphabet ("-" and "_") without padding. Read: the standard form strictly, with
// canonical "=" padding, no white space or other characters, and the unused bits of
// the last symbol zero, so every byte string has exactly one accepted text.
#include <optional>
#include <string>
#include <string_view>

namespace varnisk::core {

std::string base64_encode(std::string_view bytes);
std::string base64url_encode_unpadded(std::string_view bytes);

// The decoded bytes, or none for any fault.
std::optional<std::string> base64_decode_strict(std::string_view text);

}  // namespace varnisk::core
