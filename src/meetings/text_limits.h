#pragma once
// Texts from pages that end up in the program's own windows and dialogs are
// bounded here: control characters out, a fixed number of characters, no
// surrounding white space.
#include <cstddef>
#include <string>
#include <string_view>

namespace varnisk::meetings {

// Drops every control character (below U+0020 and U+007F to U+009F), keeps the
// first `count` remaining characters, then trims Unicode white space at both ends.
std::string truncate_chars(std::string_view text, std::size_t count);

}  // namespace varnisk::meetings
