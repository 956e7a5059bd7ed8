#pragma once
// The text toolkit: one UTF-8 decoder (strict: no overlong forms, no surrogates,
// nothing above U+10FFFF), Unicode white space, trimming, splitting, cuts by
// character and ASCII case, for the rules that speak of characters rather than
// bytes. Every module uses these; none keeps its own copy.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varnisk::core {

// UTF-8

// Length of the valid sequence that starts at `pos`; 0 when the bytes there start
// none (stray byte, overlong form, surrogate, above U+10FFFF, cut-off sequence).
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);

// For bytes at `pos` that start no valid sequence: how many of them form the
// longest prefix of one (the "maximal subpart", at least 1) that a decoder
// replaces with a single U+FFFD.
std::size_t utf8_invalid_length(std::string_view text, std::size_t pos);

// The code point at `pos`, advancing `pos` past it; a byte that starts no valid
// sequence reads as U+FFFD and advances by one.
char32_t next_code_point(std::string_view text, std::size_t& pos);

bool is_valid_utf8(std::string_view text);

// The text with each byte that starts no valid sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Appends the UTF-8 bytes of a code point; a surrogate or a value above U+10FFFF is
// written as U+FFFD, so the output is always valid UTF-8.
void append_utf8(std::string& out, char32_t c);

// Number of code points; each byte that starts no valid sequence counts as one.
std::size_t count_code_points(std::string_view text);

// The first `count` code points (the whole text when shorter), counted as above.
std::string first_code_points(std::string_view text, std::size_t count);

// White space

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// The text without Unicode white space at either end; invalid bytes are not space.
std::string_view trim_unicode_white_space(std::string_view text);

// The words between runs of Unicode white space.
std::vector<std::string_view> split_unicode_white_space(std::string_view text);

// Bidirectional formatting

// The embedding, override and isolate controls (U+202A..U+202E, U+2066..U+2069): they
// reorder the text shown around them, so a file name can hide its real extension.
bool is_bidi_override_or_isolate(char32_t c);

// The text without ASCII white space (space, \t, \n, \v, \f, \r) at either end.
std::string_view trim_ascii_white_space(std::string_view text);

// ASCII

// ASCII letters in lower case; every other byte (UTF-8 included) unchanged.
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);

// 0 to 15 for a hex digit (either case), -1 for any other byte.
int hex_digit_value(char c);

// System errors

// The system's text for an errno value.
std::string system_error_text(int code);
// "what: " and the text of the current errno.
std::string errno_text(std::string_view what);

}  // namespace varnisk::core
