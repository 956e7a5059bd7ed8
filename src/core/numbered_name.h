#pragma once
// The numbered variant of a file name, for the first free name beside a taken one
// (downloads, local trash, conflict copies).
#include <cstddef>
#include <string>
#include <string_view>

namespace varnisk::core {

// The length of a name's extension: from the last dot that is not the first character; 0
// when there is none.
std::size_t extension_size(std::string_view name);

// "{stem} ({n}){ext}", the extension being the last `ext_size` characters (all of the name
// at most). For a name whose extension is known, not read from the name: a conflict copy's
// time "20.25" holds a dot.
std::string numbered_name_at(std::string_view name, std::size_t ext_size, int n);

// numbered_name_at with the name's own extension_size.
std::string numbered_name(std::string_view name, int n);

}  // namespace varnisk::core
