/*
 * Puts a number between stem and extension: "a.txt" with 2 has an extension size of 4 and gives "a
 * (2).txt".
 */
#include "core/numbered_name.h"

#include <algorithm>

namespace varnisk::core {

std::size_t extension_size(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 ? name.size() - dot : 0;
}

std::string numbered_name_at(std::string_view name, std::size_t ext_size, int n) {
  // Without the clamp a too large ext_size would wrap the subtraction and substr would throw.
  const std::size_t split = name.size() - std::min(ext_size, name.size());
  return std::string(name.substr(0, split)) + " (" + std::to_string(n) + ")" + std::string(name.substr(split));
}

std::string numbered_name(std::string_view name, int n) { return numbered_name_at(name, extension_size(name), n); }

}  // namespace varnisk::core
