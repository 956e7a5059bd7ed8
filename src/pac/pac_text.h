#pragma once
// Text helpers the PAC engine shares with the loader: white space as Unicode
// defines it (PAC answers and locations may carry any of it), and cuts by
// character, never inside a UTF-8 sequence.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varnisk::pac {

bool is_unicode_space(char32_t cp);
std::string_view trim_unicode_space(std::string_view text);
std::vector<std::string_view> split_unicode_space(std::string_view text);
// The first `count` characters (code points) of UTF-8 text.
std::string cut_chars(std::string_view text, std::size_t count);

}  // namespace varnisk::pac
