#pragma once
// Walking UTF-8 text code point by code point, for the rules that speak of Unicode
// white space and characters rather than bytes.
#include <cstddef>
#include <string_view>

namespace varnisk::core {

// The code point at `pos`, advancing `pos` past it; a byte that starts no valid
// sequence reads as U+FFFD and advances by one.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// The text without Unicode white space at either end.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace varnisk::core
