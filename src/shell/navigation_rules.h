#pragma once
// Where an app window may go, and what happens to a page's popup. The
// decisions are pure: the handlers in app_windows.cpp carry them out.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnisk::shell {

// Server addresses under these paths deliver files, API answers or brand
// images rather than pages.
inline constexpr std::array<std::string_view, 3> kServerFilePrefixes = {"/api/", "/jmap/download/", "/branding/"};
inline constexpr std::array<std::string_view, 5> kMeetingAppSchemes = {"msteams", "zoommtg", "zoomus", "webex",
                                                                       "webexteams"};
inline constexpr std::string_view kAppLinkScheme = "zevuzovivu";

// The longest path a page or the server may hand to a window.
inline constexpr std::size_t kMaxPagePathBytes = 2048;

// A path a page or a link may append to the server address, of at most `max_bytes`.
bool is_safe_relative_path(std::string_view path, std::size_t max_bytes = kMaxPagePathBytes);
// The non-empty pieces between "/" characters, in order.
std::vector<std::string> path_segments(std::string_view path);
// An outside link the system may open: a plain http(s) page or a meeting program.
bool is_meeting_app_url(std::string_view url);
// "/meet/<x>" (but not "/meet/notes") and "/m/<x>".
bool is_meeting_page_path(std::string_view path);
// The URL's encoded path begins with one of kServerFilePrefixes.
bool is_server_file_url(std::string_view url);
// The encoded path of an absolute URL, or none when it does not parse.
std::optional<std::string> url_path(std::string_view url);

enum class Navigation { Load, OpenExternal, RouteAppLink, Cancel };

// A top-level navigation in an app window; `server` is the effective server address.
Navigation decide_navigation(std::string_view url, const std::optional<std::string>& server);

// A frame inside an app window's page loads `url`: frames load as in a browser,
// except that the program's own pages load only inside its own pages (never in
// a frame of a remote page) and local files never load.
bool frame_may_load(std::string_view url, std::string_view top_page_url);

enum class NewWindow { OpenAppWindow, NavigateInPlace, OpenExternal, RouteAppLink, Nothing };

struct PopupRequest {
  std::string_view url;
  std::optional<std::string> server;
  bool requester_exists = true;
  bool requester_in_meeting = false;           // its label is in meeting_windows
  std::optional<std::string> requester_path;  // the requesting window's page path, when it can be read
  // The server's own pages open windows by themselves; any other frame only when the user asked.
  bool user_gesture = true;
  std::string_view opener_origin;
};

NewWindow decide_new_window(const PopupRequest& request);

}  // namespace varnisk::shell
