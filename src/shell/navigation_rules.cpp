/*
 * Decides from strings alone whether an address loads in an app window, goes to another program,
 * opens a new window or is dropped. decide_navigation and decide_new_window test for the server's
 * own origin before the general http and https case, so the server's pages stay inside while other
 * web pages go out. Both rely on parse, which lower-cases the scheme so that plain comparisons
 * suffice, and both refuse a scheme that no case names. frame_may_load works the other way round:
 * it refuses a few cases and lets the rest through.
 */
#include "shell/navigation_rules.h"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <vector>

#include "core/text.h"
#include "core/url.h"

namespace varnisk::shell {
namespace {

bool is_meeting_scheme(std::string_view scheme) {
  return std::find(kMeetingAppSchemes.begin(), kMeetingAppSchemes.end(), scheme) != kMeetingAppSchemes.end();
}

struct Parsed {
  std::string scheme;  // lower case
  std::string path;    // encoded
};

std::optional<Parsed> parse(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return std::nullopt;
  return Parsed{core::ascii_lower(parsed->scheme()), std::string(parsed->encoded_path())};
}

// Without a server address nothing is same origin, so callers need no check of their own.
bool same_origin(const std::optional<std::string>& server, std::string_view url) {
  return server && core::is_same_origin(*server, url);
}

}  // namespace

bool is_safe_relative_path(std::string_view path, std::size_t max_bytes) {
  // A leading "//" would name another host instead of a path on the server.
  if (path.empty() || path.front() != '/' || path.starts_with("//")) return false;
  // Browsers read a backslash in web addresses as a slash, so "/\x" could act as "//x".
  if (path.size() > max_bytes || path.find('\\') != std::string_view::npos) return false;
  if (!core::is_valid_utf8(path)) return false;
  // next_code_point advances `pos` itself, hence no step in the loop header.
  for (std::size_t pos = 0; pos < path.size();) {
    const char32_t cp = core::next_code_point(path, pos);
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) return false;
  }
  return true;
}

std::vector<std::string> path_segments(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    // A missing slash counts as the end of the path, so the last piece is taken and `start` then
    // passes the size, ending the loop. "/meet//x" gives "meet" and "x".
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) segments.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return segments;
}

bool is_meeting_app_url(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return false;
  const std::string scheme = core::ascii_lower(parsed->scheme());
  if (scheme == "http" || scheme == "https") {
    return parsed->has_authority() && !parsed->encoded_host().empty() && parsed->encoded_user().empty() &&
           !parsed->has_password();
  }
  return is_meeting_scheme(scheme);
}

bool is_meeting_page_path(std::string_view path) {
  const auto pieces = path_segments(path);
  if (pieces.size() < 2) return false;
  return (pieces[0] == "meet" && pieces[1] != "notes") || pieces[0] == "m";
}

std::optional<std::string> url_path(std::string_view url) {
  auto parsed = parse(url);
  if (!parsed) return std::nullopt;
  return parsed->path;
}

bool is_server_file_url(std::string_view url) {
  auto path = url_path(url);
  if (!path) return false;
  // The prefixes end in a slash: "/api/x" matches, "/api" does not. The origin is not looked at
  // here.
  return std::any_of(kServerFilePrefixes.begin(), kServerFilePrefixes.end(),
                     [&](std::string_view prefix) { return path->starts_with(prefix); });
}

Navigation decide_navigation(std::string_view url, const std::optional<std::string>& server) {
  // Tested before parsing and without `server`, so the program's own pages load even when no
  // server is set.
  if (core::is_internal_url(url)) return Navigation::Load;
  auto parsed = parse(url);
  if (!parsed) return Navigation::Cancel;
  const std::string& scheme = parsed->scheme;
  // A blob URL carries its creator's origin after the colon.
  if (scheme == "blob" && same_origin(server, parsed->path)) return Navigation::Load;
  if (scheme == "about" && (parsed->path == "blank" || parsed->path == "srcdoc")) return Navigation::Load;
  if (same_origin(server, url)) return Navigation::Load;
  if (scheme == "http" || scheme == "https") return Navigation::OpenExternal;
  if (scheme == "mailto" || scheme == kAppLinkScheme) return Navigation::RouteAppLink;
  if (is_meeting_scheme(scheme)) return Navigation::OpenExternal;
  return Navigation::Cancel;
}

bool frame_may_load(std::string_view url, std::string_view top_page_url) {
  // The engine hands frame addresses over as the page wrote them ("data:text/html,<b>"),
  // so only the scheme is read here.
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme(url.substr(0, colon));
  for (auto& c : scheme) {
    // A character that no scheme may hold means the colon belongs to something else, as in "/a:b".
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (scheme == core::kLocalScheme) return core::is_internal_url(top_page_url);
  return scheme != "file";
}

NewWindow decide_new_window(const PopupRequest& request) {
  const bool from_server = !request.opener_origin.empty() && same_origin(request.server, request.opener_origin);
  if (!request.user_gesture && !from_server) return NewWindow::Nothing;
  if (same_origin(request.server, request.url)) {
    // NavigateInPlace replaces the requester's page, so it comes last: a missing window has
    // nothing to replace, and a meeting keeps its page.
    if (!request.requester_exists || request.requester_in_meeting) return NewWindow::OpenAppWindow;
    if (request.requester_path && is_meeting_page_path(*request.requester_path)) return NewWindow::OpenAppWindow;
    if (is_server_file_url(request.url)) return NewWindow::OpenAppWindow;
    return NewWindow::NavigateInPlace;
  }
  auto parsed = parse(request.url);
  if (!parsed) return NewWindow::Nothing;
  if (parsed->scheme == "http" || parsed->scheme == "https") return NewWindow::OpenExternal;
  if (parsed->scheme == "mailto" || parsed->scheme == kAppLinkScheme) return NewWindow::RouteAppLink;
  // http and https have returned above, so only the meeting schemes can match here.
  if (is_meeting_app_url(request.url)) return NewWindow::OpenExternal;
  return NewWindow::Nothing;
}

}  // namespace varnisk::shell
