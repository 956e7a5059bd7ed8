#pragma once
// The program's own pages, served on "varnisk://localhost/<path>".
#include <functional>
#include <optional>
#include <string>

namespace varnisk::platform {

struct LocalPage {
  std::string content_type;
  std::string body;
};

// Looks a request path ("/index.html", "/", "/about") up; none gives a 404.
using PageSource = std::function<std::optional<LocalPage>(const std::string& path)>;

}  // namespace varnisk::platform
