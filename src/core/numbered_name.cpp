#include "core/numbered_name.h"

namespace varnisk::core {

std::string numbered_name(std::string_view name, int n) {
  const auto dot = name.rfind('.');
  const bool split = dot != std::string_view::npos && dot != 0;
  const std::string_view stem = split ? name.substr(0, dot) : name;
  const std::string_view ext = split ? name.substr(dot) : std::string_view{};
  return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext);
}

}  // namespace varnisk::core
