#pragma once
// The text toolkit: UTF-8 walked code point by code point, Unicode white space,
// trimming and cuts by character, for the rules that speak of characters rather
// than bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace varnisk::core {

// The code point at `pos`, advancing `pos` past it; a byte that starts no valid
// sequence reads as U+FFFD and advances by one.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// The text without Unicode white space at either end.
std::string_view trim_unicode_white_space(std::string_view text);

// Number of code points in valid UTF-8 text.
std::size_t count_code_points(std::string_view text);

// The first `count` code points of valid UTF-8 text (the whole text when shorter).
std::string first_code_points(std::string_view text, std::size_t count);

}  // namespace varnisk::core
