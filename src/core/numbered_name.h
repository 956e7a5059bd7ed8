#pragma once
// The numbered variant of a file name, for the first free name beside a taken one
// (downloads, local trash).
#include <string>
#include <string_view>

namespace varnisk::core {

// "{stem} ({n}){ext}", splitting at the last dot that is not the first character.
std::string numbered_name(std::string_view name, int n);

}  // namespace varnisk::core
