/*
 * Checks the pure text rules that turn a link from outside into a path on the server.
 * `route_for_app_link` takes the program's own scheme and mail links and answers with a path plus
 * a flag for a separate window, or with nothing when the link is to be dropped. Its building
 * blocks, the id check, the segment splitter and the capped query reader, are also tested alone,
 * so a failing table row can be traced to one of them. The launch test covers the step before:
 * choosing the link among the program's arguments.
 */
#include "shell/app_links.h"

#include <gtest/gtest.h>

#include <string>

#include "shell/navigation_rules.h"

namespace varnisk::shell {
namespace {

struct LinkCase {
  std::string link;
  std::optional<AppLinkRoute> route;  // none: dropped
};

// Builds the expected route with the window flag off. In these tables the flag is on only for the
// own scheme's compose form with `window=1`; `window=2` leaves it off, and so does a mail link.
AppLinkRoute in_main(std::string path) { return {std::move(path), false}; }

TEST(AppLinks, OwnSchemeRoutingTable) {
  // Ids may have 64 characters. The full text is one too long and is dropped, while `substr(1)`
  // leaves exactly 64 and routes.
  const std::string long_id(65, 'a');
  // The host is matched without regard to case, but ids keep theirs: "CHAT" is the chat page,
  // while "General" stays as typed. Empty segments are skipped, so "chat//General//" equals
  // "chat/General". A keyword with nothing after it may be an id itself, as in "mail/box", which
  // gives "?id=box". For a repeated query name the first one wins, so "EVENT=abc&event=zzz" gives
  // abc.
  const LinkCase cases[] = {
      {"zevuzovivu:", in_main("/activity")},
      {"zevuzovivu://", in_main("/activity")},
      {"zevuzovivu:///", in_main("/activity")},
      {"zevuzovivu://activity", in_main("/activity")},
      {"zevuzovivu://activity/x", std::nullopt},
      {"zevuzovivu://mail", in_main("/mail")},
      {"zevuzovivu://mail/Inbox-2", in_main("/mail?id=Inbox-2")},
      {"zevuzovivu://mail/box/archive_1", in_main("/mail?box=archive_1")},
      {"zevuzovivu://mail/box", in_main("/mail?id=box")},
      {"zevuzovivu://mail/box/a/b", std::nullopt},
      {"zevuzovivu://mail/x.y", std::nullopt},
      {"zevuzovivu://chat", in_main("/chat")},
      {"zevuzovivu://CHAT", in_main("/chat")},
      {"zevuzovivu://chat/", in_main("/chat")},
      {"ZEVUZOVIVU://chat", in_main("/chat")},
      {"  zevuzovivu://chat\n", in_main("/chat")},
      {"zevuzovivu://chat/General", in_main("/chat?c=General")},
      {"zevuzovivu://chat//General//", in_main("/chat?c=General")},
      {"zevuzovivu://chat/a.b", std::nullopt},
      {"zevuzovivu://chat/" + long_id, std::nullopt},
      {"zevuzovivu://chat/" + long_id.substr(1), in_main("/chat?c=" + long_id.substr(1))},
      {"zevuzovivu://chat/a/b", std::nullopt},
      {"zevuzovivu://chat/%41", std::nullopt},
      {"zevuzovivu://planner", in_main("/planner")},
      {"zevuzovivu://planner/task/T-1", in_main("/planner?task=T-1")},
      {"zevuzovivu://planner/T-1", std::nullopt},
      {"zevuzovivu://calendar", in_main("/calendar")},
      {"zevuzovivu://calendar?event=abc", in_main("/calendar?event=abc")},
      {"zevuzovivu://calendar?EVENT=abc&event=zzz", in_main("/calendar?event=abc")},
      {"zevuzovivu://calendar?event=", in_main("/calendar")},
      {"zevuzovivu://calendar?event=a+b", std::nullopt},
      {"zevuzovivu://calendar?event=a%2Fb", std::nullopt},
      {"zevuzovivu://calendar/event/e1", in_main("/calendar?event=e1")},
      {"zevuzovivu://calendar/event", std::nullopt},
      {"zevuzovivu://settings", in_main("/settings/security")},
      {"zevuzovivu://settings/secure-mail", in_main("/settings/secure-mail")},
      {"zevuzovivu://settings/mail", in_main("/settings/mail")},
      {"zevuzovivu://settings/security", in_main("/settings/security")},
      {"zevuzovivu://settings/profile", std::nullopt},
      {"zevuzovivu://settings/Mail", std::nullopt},
      {"zevuzovivu://meet/room-1", in_main("/m/room-1")},
      {"zevuzovivu://m/room-1", in_main("/m/room-1")},
      {"zevuzovivu://m", std::nullopt},
      {"zevuzovivu://drive", std::nullopt},
      {"zevuzovivu://chat/compose", in_main("/chat?c=compose")},
      {"zevuzovivu:chat", std::nullopt},
      {"zevuzovivu://user@chat:9/General", in_main("/chat?c=General")},
      {"zevuzovivu://chat#x", in_main("/chat")},
      // Forbidden sequences, in any letter case, before any parsing.
      {"zevuzovivu://chat/..", std::nullopt},
      {"zevuzovivu://chat/%2E%2e", std::nullopt},
      {"zevuzovivu://chat/a\\b", std::nullopt},
      {"zevuzovivu://mail/compose?body=/..", std::nullopt},
      // Other schemes and texts that are no link.
      {"https://hub.example/chat", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"", std::nullopt},
      {"chat", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(route_for_app_link(c.link), c.route) << c.link;
}

TEST(AppLinks, ComposeFormsCarryTheirQueryValues) {
  // Values are decoded and then encoded again for the form: "Hello%20there" becomes "Hello+there",
  // and the lone percent sign in "100%" becomes "%25". A byte that is not UTF-8 turns into the
  // replacement character in a subject, but makes a mail link's address invalid. The address in
  // front of the query and a `to` value are joined by a comma, so "a@b" with "TO=x@y" gives
  // "a%40b%2Cx%40y". Empty values are left out.
  const LinkCase cases[] = {
      {"zevuzovivu://mail/compose", in_main("/mail?compose=1")},
      {"zevuzovivu://mail/compose?TO=a@b.example&Subject=Hello%20there&window=1",
       AppLinkRoute{"/mail?compose=1&to=a%40b.example&subject=Hello+there", true}},
      {"zevuzovivu://mail/compose?window=2&cc=c@d", in_main("/mail?compose=1&cc=c%40d")},
      {"zevuzovivu://mail/compose?window=1", AppLinkRoute{"/mail?compose=1", true}},
      // The own compose form has no bcc.
      {"zevuzovivu://mail/compose?bcc=x@y", in_main("/mail?compose=1")},
      {"zevuzovivu://mail/compose?body=a+b%26c=d&to=", in_main("/mail?compose=1&body=a+b%26c%3Dd")},
      {"zevuzovivu://mail/compose?subject=%C3%A7ay", in_main("/mail?compose=1&subject=%C3%A7ay")},
      {"zevuzovivu://mail/compose?subject=%FF", in_main("/mail?compose=1&subject=%EF%BF%BD")},
      {"zevuzovivu://mail/compose?subject=100%", in_main("/mail?compose=1&subject=100%25")},
      {"zevuzovivu://mail/compose?subject=a b<c>", in_main("/mail?compose=1&subject=a+b%3Cc%3E")},
      {"zevuzovivu://mail/compose?to=a@b&to=c@d", in_main("/mail?compose=1&to=a%40b")},
      {"mailto:a@b.example?cc=c@d.example&subject=Hi", in_main("/mail?compose=1&to=a%40b.example&cc=c%40d.example&subject=Hi")},
      {"MAILTO:a@b.example", in_main("/mail?compose=1&to=a%40b.example")},
      {"mailto:?to=x@y.example", in_main("/mail?compose=1&to=x%40y.example")},
      {"mailto:a@b?TO=x@y", in_main("/mail?compose=1&to=a%40b%2Cx%40y")},
      {"mailto:a@b?bcc=z@w&body=line", in_main("/mail?compose=1&to=a%40b&bcc=z%40w&body=line")},
      {"mailto:%20a%40b%20", in_main("/mail?compose=1&to=a%40b")},
      {"mailto:", in_main("/mail?compose=1")},
      {"mailto:a@b?window=1", in_main("/mail?compose=1&to=a%40b")},
      {"mailto:Ay%C5%9Fe <a@b>", std::nullopt},
      {"mailto:%3Ca@b%3E", std::nullopt},
      {"mailto:a%0A@b", std::nullopt},
      // White space around the decoded address is trimmed before it is checked.
      {"mailto:a@b%0A", in_main("/mail?compose=1&to=a%40b")},
      {"mailto:a@b?to=%0Ax", std::nullopt},
      {"mailto:a@b?to=%C2%85", std::nullopt},
      {"mailto:a@b%zz", std::nullopt},
      {"mailto:a@b%FF", std::nullopt},
      {"mailto:a@b%4", in_main("/mail?compose=1&to=a%40b%254")},
      {"mailto:a@b%", in_main("/mail?compose=1&to=a%40b%25")},
  };
  for (const auto& c : cases) EXPECT_EQ(route_for_app_link(c.link), c.route) << c.link;
}

TEST(AppLinks, QueryValuesAreDecodedAndCapped) {
  const std::string long_value(4100, 'x');
  // 4100 characters go in and 4000 come out: a value that is too long is cut, not refused.
  EXPECT_EQ(query_param_capped("zevuzovivu://mail/compose?body=" + long_value, "body"), long_value.substr(0, 4000));
  // Characters, not bytes: 4000 two-byte letters stay whole.
  std::string letters;
  // Each "%C3%A7" decodes to one letter of two bytes. Of 4001 letters 4000 remain, hence the 8000
  // bytes below; a cut by bytes would have kept only 2000 of them.
  for (int i = 0; i < 4001; ++i) letters += "%C3%A7";
  EXPECT_EQ(query_param_capped("zevuzovivu://mail/compose?body=" + letters, "BODY").size(), 8000u);
  EXPECT_EQ(query_param_capped("zevuzovivu://x?a=1&b=2+3", "b"), "2 3");
  // A name without a value, an absent name and a text that is no link all give an empty text, so a
  // caller cannot tell these cases apart.
  EXPECT_EQ(query_param_capped("zevuzovivu://x?a", "a"), "");
  EXPECT_EQ(query_param_capped("zevuzovivu://x?a=1", "c"), "");
  EXPECT_EQ(query_param_capped("not a link", "a"), "");

  // The same cap must hold on the way through the router, not just in the helper.
  const auto route = route_for_app_link("zevuzovivu://mail/compose?body=" + long_value);
  ASSERT_TRUE(route);
  EXPECT_EQ(route->path, "/mail?compose=1&body=" + long_value.substr(0, 4000));
}

// Every value cut to 4000 characters of four bytes each still routes; only an address past any
// such length (it is not cut) makes a route too long to open.
TEST(AppLinks, TheLongestRouteOfCutValuesFitsTheRouteBound) {
  std::string emoji;
  // Each emoji is four bytes in UTF-8 and each byte takes three characters when escaped, so one
  // character costs twelve, the most a single character can take.
  for (int i = 0; i < 4100; ++i) emoji += "%F0%9F%98%80";
  std::string link = "mailto:";
  for (const char* key : {"?to=", "&cc=", "&bcc=", "&subject=", "&body="}) link += key + emoji;
  const auto route = route_for_app_link(link);
  ASSERT_TRUE(route);
  // Five values of 4000 characters at 12 bytes come to 240000, plus 43 for the path and the names:
  // 240043 bytes.
  EXPECT_EQ(route->path.size(), std::string("/mail?compose=1&to=&cc=&bcc=&subject=&body=").size() + 5 * 4000 * 12);
  EXPECT_LE(route->path.size(), kMaxAppLinkRouteBytes);

  // The address in front of the query is not shortened. Its first part alone fills the bound, so
  // the finished route must exceed it and is dropped.
  EXPECT_FALSE(route_for_app_link("mailto:" + std::string(kMaxAppLinkRouteBytes, 'a') + "@b.example"));
}

TEST(AppLinks, IdsAndSegments) {
  EXPECT_TRUE(is_safe_id("a"));
  EXPECT_TRUE(is_safe_id(std::string(64, 'Z')));
  EXPECT_FALSE(is_safe_id(std::string(65, 'Z')));
  EXPECT_FALSE(is_safe_id(""));
  EXPECT_FALSE(is_safe_id("a b"));
  // A letter outside ASCII is refused even though it is a letter, so an accepted id goes into a
  // path without escaping.
  EXPECT_FALSE(is_safe_id("ç"));
  EXPECT_EQ(path_segments("//a///b/"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(path_segments("/").empty());
}

TEST(AppLinks, ALaunchLinkIsTheOneArgumentOfAKnownScheme) {
  const std::vector<std::string> schemes = {"zevuzovivu", "mailto"};
  EXPECT_EQ(launch_link({"zevuzovivu://chat"}, schemes), "zevuzovivu://chat");
  // The scheme is compared without regard to case, but the link comes back exactly as it was
  // typed.
  EXPECT_EQ(launch_link({"MailTo:a@b"}, schemes), "MailTo:a@b");
  // A second argument rules the link out, even when that link would have been accepted alone.
  EXPECT_EQ(launch_link({"--hidden", "zevuzovivu://chat"}, schemes), std::nullopt);
  EXPECT_EQ(launch_link({"https://hub.example/chat"}, schemes), std::nullopt);
  EXPECT_EQ(launch_link({"/home/u/report.docx"}, schemes), std::nullopt);
  EXPECT_EQ(launch_link({}, schemes), std::nullopt);
}

}  // namespace
}  // namespace varnisk::shell
