#pragma once
// Links of the program's own scheme and "mailto:" links, from the command line,
// a second start, a page or the tray: each is turned into a path of the server's
// web application, or dropped. Only the fixed forms below pass; every part that
// reaches a route is an Id, a fixed word or an encoded query value.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnisk::shell {

inline constexpr std::size_t kMaxIdLength = 64;
inline constexpr std::size_t kMaxQueryValueChars = 4000;
// The longest route a link may make: the compose form's five values of 4000 characters, each
// character up to four bytes written as "%XX" (a Turkish letter takes 6 bytes, an emoji 12),
// with their keys. A link whose route is longer (a "mailto:" address is not cut) is dropped.
inline constexpr std::size_t kMaxAppLinkRouteBytes = 5 * (kMaxQueryValueChars * 12 + 16) + 32;

// Where a link leads: a server path ("/chat?c=x"), in the main window or a new app window.
struct AppLinkRoute {
  std::string path;
  bool new_window = false;
  bool operator==(const AppLinkRoute&) const = default;
};

// 1 to 64 ASCII letters, digits, "-" or "_".
bool is_safe_id(std::string_view text);
// The first query pair of `link` whose key equals `key` in any ASCII letter case,
// form-decoded and cut to 4000 characters; empty when there is none.
std::string query_param_capped(std::string_view link, std::string_view key);

// The route of a link, or none when it is to be dropped silently.
std::optional<AppLinkRoute> route_for_app_link(std::string_view link);

// The link a start hands over: its one argument, when that is a URL of one of `schemes`.
std::optional<std::string> launch_link(const std::vector<std::string>& args, const std::vector<std::string>& schemes);

}  // namespace varnisk::shell
