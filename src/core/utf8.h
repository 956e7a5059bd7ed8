#pragma once
// UTF-8 validity for texts that arrive as raw bytes (file paths, page input).
#include <string>
#include <string_view>

namespace varnisk::core {

bool is_valid_utf8(std::string_view text);

// The text with each byte that starts no valid sequence (stray byte, overlong
// form, surrogate, code point above U+10FFFF, cut-off sequence) replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace varnisk::core
