/*
 * Pins down the rules that decide where a URL may go: loaded in the window, shown in a new one,
 * handed to the system, routed as an app link or refused. The first tests cover the small checks
 * on paths, meeting links and server files. The later tables cover whole decisions for navigation,
 * new windows and frames, in which the configured server's origin is the main dividing line.
 * Nothing is shared between tests, and each table row stands alone.
 */
#include "shell/navigation_rules.h"

#include <gtest/gtest.h>

namespace varnisk::shell {
namespace {

// A path must start with exactly one slash, since "//host" would resolve to another host, and
// browsers read a backslash as a slash. Dot segments and percent escapes pass unchanged. The
// length limit is 2048 with the slash counted: "/" plus 2047 letters passes, one more fails.
TEST(SafeRelativePath, Table) {
  struct Case {
    std::string path;
    bool safe;
  } cases[] = {
      {"/mail", true},
      {"/mail?id=1#top", true},
      {"/a/../b%2F", true},
      {"/ünïcode", true},
      {"mail", false},
      {"", false},
      {"//evil.example/x", false},
      {"/a\\b", false},
      {"/a\tb", false},
      {"/a\nb", false},
      {"/a\x7f", false},
      {"/a\xc2\x85", false},  // U+0085, a C1 control
      {"/a\xff", false},      // not UTF-8
      {"/" + std::string(2047, 'a'), true},
      {"/" + std::string(2048, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_relative_path(c.path), c.safe) << c.path;
}

TEST(MeetingUrls, AppUrlAndPagePath) {
  // Web links need a host and no user or password part, not even an empty user with a password.
  // The meeting programs' own schemes are accepted as well, in either letter case.
  EXPECT_TRUE(is_meeting_app_url("https://zoom.example/j/1"));
  EXPECT_TRUE(is_meeting_app_url("http://a.example/"));
  EXPECT_TRUE(is_meeting_app_url("msteams:/l/meetup-join/x"));
  EXPECT_TRUE(is_meeting_app_url("ZOOMMTG://zoom.us/join?confno=1"));
  EXPECT_TRUE(is_meeting_app_url("webexteams://x"));
  EXPECT_FALSE(is_meeting_app_url("https://user@a.example/"));
  EXPECT_FALSE(is_meeting_app_url("https://user:pw@a.example/"));
  EXPECT_FALSE(is_meeting_app_url("https://:pw@a.example/"));
  EXPECT_FALSE(is_meeting_app_url("http:///path"));
  EXPECT_FALSE(is_meeting_app_url("ftp://a.example/"));
  EXPECT_FALSE(is_meeting_app_url("file:///etc/passwd"));
  EXPECT_FALSE(is_meeting_app_url("not a url"));

  // Empty segments are skipped, so "//meet//abc/" counts as "meet" followed by "abc".
  for (std::string_view yes : {"/meet/abc", "/m/abc", "//meet//abc/", "/meet/abc/def"}) {
    EXPECT_TRUE(is_meeting_page_path(yes)) << yes;
  }
  // The first segment is compared whole and with case, so "/mail" doesn't match "/m", and it needs
  // a second segment after it. "notes" in second place rules the path out, whatever follows.
  for (std::string_view no : {"/meet", "/meet/", "/meet/notes", "/meet/notes/abc", "/Meet/abc", "/m", "/mail/x"}) {
    EXPECT_FALSE(is_meeting_page_path(no)) << no;
  }
}

// The prefix includes its closing slash, so neither "/api" nor "/apix/" matches. It is looked for
// in the path alone, which is why "/api/" inside a query doesn't count.
TEST(ServerFileUrl, PrefixesAreExactAndCaseSensitive) {
  EXPECT_TRUE(is_server_file_url("https://hub.example/api/v1/file"));
  EXPECT_TRUE(is_server_file_url("https://hub.example/jmap/download/a/b"));
  EXPECT_TRUE(is_server_file_url("https://hub.example/branding/logo.png?x=1"));
  EXPECT_FALSE(is_server_file_url("https://hub.example/api"));
  EXPECT_FALSE(is_server_file_url("https://hub.example/apix/"));
  EXPECT_FALSE(is_server_file_url("https://hub.example/API/v1"));
  EXPECT_FALSE(is_server_file_url("https://hub.example/mail?/api/"));
}

// Web URLs load when scheme, host and port all match the server. Host case is ignored and a
// written default port equals none, so ":443" matches while ":8443" goes outside. A blob URL is
// judged by the origin inside it, but a foreign one is cancelled, not opened outside. Meeting
// schemes go to the system, whereas mailto and zevuzovivu are routed as app links.
TEST(DecideNavigation, Table) {
  const std::optional<std::string> server = "https://hub.example";
  const std::optional<std::string> none;
  struct Case {
    std::string url;
    // When empty, no web URL counts as the server's, so even hub.example opens outside.
    std::optional<std::string> server;
    Navigation expected;
  } cases[] = {
      {"varnisk://localhost/index.html", none, Navigation::Load},
      {"varnisk://localhost/splash.html?x=1", server, Navigation::Load},
      {"http://localhost/index.html", none, Navigation::OpenExternal},  // only our scheme is local
      {"varnisk://evil/index.html", none, Navigation::Cancel},
      {"blob:https://hub.example/5f0c", server, Navigation::Load},
      {"blob:https://other.example/5f0c", server, Navigation::Cancel},
      {"blob:https://hub.example/5f0c", none, Navigation::Cancel},
      {"about:blank", none, Navigation::Load},
      {"about:srcdoc", server, Navigation::Load},
      {"about:config", server, Navigation::Cancel},
      {"https://hub.example/mail", server, Navigation::Load},
      {"https://hub.example:443/mail", server, Navigation::Load},
      {"https://HUB.example/mail", server, Navigation::Load},
      {"https://hub.example:8443/mail", server, Navigation::OpenExternal},
      {"http://hub.example/mail", server, Navigation::OpenExternal},
      {"https://other.example/", server, Navigation::OpenExternal},
      {"https://hub.example/mail", none, Navigation::OpenExternal},
      {"mailto:a@b.example", server, Navigation::RouteAppLink},
      {"zevuzovivu://chat", none, Navigation::RouteAppLink},
      {"msteams:/l/x", server, Navigation::OpenExternal},
      {"zoommtg://zoom.us/join", none, Navigation::OpenExternal},
      {"ftp://files.example/x", server, Navigation::Cancel},
      {"file:///etc/passwd", server, Navigation::Cancel},
      {"data:text/html,hi", server, Navigation::Cancel},
      {"javascript:alert(1)", server, Navigation::Cancel},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_navigation(c.url, c.server), c.expected) << c.url;
}

// For the server's own URLs, a new window opens if exists is false, meeting is true, the current
// path is a meeting page or the target is a server file. Otherwise the page navigates in place.
// "/meet/notes" is no meeting page, so it stays in place like "/mail".
TEST(DecideNewWindow, Table) {
  const std::optional<std::string> server = "https://hub.example";
  struct Case {
    std::string url;
    bool exists;
    bool meeting;
    // An absent path is treated like an ordinary page, not like a meeting.
    std::optional<std::string> path;
    NewWindow expected;
  } cases[] = {
      {"https://hub.example/mail/2", false, false, std::nullopt, NewWindow::OpenAppWindow},
      {"https://hub.example/mail/2", true, true, "/mail", NewWindow::OpenAppWindow},
      {"https://hub.example/mail/2", true, false, "/meet/abc", NewWindow::OpenAppWindow},
      {"https://hub.example/mail/2", true, false, "/meet/notes", NewWindow::NavigateInPlace},
      {"https://hub.example/api/v1/x", true, false, "/mail", NewWindow::OpenAppWindow},
      {"https://hub.example/mail/2", true, false, "/mail", NewWindow::NavigateInPlace},
      {"https://hub.example/mail/2", true, false, std::nullopt, NewWindow::NavigateInPlace},
      {"https://other.example/", true, false, "/mail", NewWindow::OpenExternal},
      {"mailto:x@y.example", true, false, "/mail", NewWindow::RouteAppLink},
      {"zevuzovivu://mail/compose", true, false, "/mail", NewWindow::RouteAppLink},
      {"webex://join", true, false, "/mail", NewWindow::OpenExternal},
      {"file:///tmp/x", true, false, "/mail", NewWindow::Nothing},
      {"varnisk://localhost/index.html", true, false, "/mail", NewWindow::Nothing},
  };
  for (const auto& c : cases) {
    // The last two fields are the click and the opener. With a click given, the empty opener has
    // no effect on these rows.
    PopupRequest request{c.url, server, c.exists, c.meeting, c.path, true, ""};
    EXPECT_EQ(decide_new_window(request), c.expected) << c.url;
  }
  // The same URL and path navigate in place above. Taking away the server alone sends them
  // outside.
  PopupRequest no_server{"https://hub.example/mail", std::nullopt, true, false, "/mail", true, ""};
  EXPECT_EQ(decide_new_window(no_server), NewWindow::OpenExternal);
}

TEST(DecideNewWindow, WithoutAClickOnlyTheServersOwnPagesOpenWindows) {
  const std::optional<std::string> server = "https://hub.example";
  struct Case {
    std::string url;
    bool gesture;
    std::string opener;
    NewWindow expected;
  } cases[] = {
      {"https://hub.example/api/v1/x", false, "https://hub.example", NewWindow::OpenAppWindow},
      {"https://hub.example:443/api/v1/x", false, "https://hub.example:443/", NewWindow::OpenAppWindow},
      {"https://other.example/", false, "https://hub.example", NewWindow::OpenExternal},
      {"mailto:x@y.example", false, "https://hub.example", NewWindow::RouteAppLink},
      {"https://other.example/", false, "https://ads.example", NewWindow::Nothing},
      {"https://hub.example/api/v1/x", false, "https://ads.example", NewWindow::Nothing},
      {"https://hub.example/api/v1/x", false, "", NewWindow::Nothing},
      {"https://hub.example/api/v1/x", false, "varnisk://localhost", NewWindow::Nothing},
      {"https://other.example/", true, "https://ads.example", NewWindow::OpenExternal},
      {"https://hub.example/api/v1/x", true, "", NewWindow::OpenAppWindow},
  };
  for (const auto& c : cases) {
    // These fixed values would navigate in place for an ordinary server page, so OpenAppWindow
    // here comes from the "/api/" target.
    PopupRequest request{c.url, server, true, false, "/mail", c.gesture, c.opener};
    // The gesture is printed too, because two rows share both URL and opener and differ in nothing
    // else.
    EXPECT_EQ(decide_new_window(request), c.expected) << c.url << " from " << c.opener << " " << c.gesture;
  }
}

// Frames are looser than top-level navigation: foreign web pages and data URLs load here, though
// decide_navigation sends them outside or cancels them. The program's own pages load when the top
// page is one of them too, and an unknown, empty top counts as remote. File URLs are refused under
// either kind of top page.
TEST(FrameMayLoad, BrowserFramesButNeverTheProgramsPagesInsideARemotePage) {
  struct Case {
    std::string url;
    std::string top;
    bool loads;
  } cases[] = {
      {"https://maps.example/embed", "https://hub.example/mail", true},
      {"http://player.example/v/1", "https://hub.example/mail", true},
      {"data:text/html,x", "https://hub.example/mail", true},
      {"blob:https://hub.example/1-2", "https://hub.example/mail", true},
      {"about:srcdoc", "https://hub.example/mail", true},
      {"varnisk://localhost/index.html", "https://hub.example/mail", false},
      {"VARNISK://LOCALHOST/reply.html", "https://hub.example/mail", false},
      {"varnisk://localhost/index.html", "", false},
      {"varnisk://localhost/about.html", "varnisk://localhost/index.html", true},
      {"file:///etc/passwd", "https://hub.example/mail", false},
      {"file:///etc/passwd", "varnisk://localhost/index.html", false},
      {"not a url", "https://hub.example/mail", false},
  };
  for (const auto& c : cases) EXPECT_EQ(frame_may_load(c.url, c.top), c.loads) << c.url << " in " << c.top;
}

}  // namespace
}  // namespace varnisk::shell
