#include "securebrowser/site_policy.h"

#include <gtest/gtest.h>

namespace varnisk::securebrowser {
namespace {

using namespace std::chrono_literals;
using Kind = SiteDecision::Kind;
using V = NavigationVerdict;

TEST(SiteDecisionCache, DecisionsLastUnderAMinute) {
  DecisionCache cache;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  cache.store("p:a.test", std::nullopt, t0);
  cache.store("g:a.test", std::string("policy"), t0);
  EXPECT_EQ(cache.lookup("p:a.test", t0 + 59s + 999ms), (SiteDecision{Kind::Allowed, ""}));
  EXPECT_EQ(cache.lookup("g:a.test", t0 + 1s), (SiteDecision{Kind::Blocked, "policy"}));
  EXPECT_EQ(cache.lookup("p:a.test", t0 + 60s), SiteDecision{});
  EXPECT_EQ(cache.lookup("p:b.test", t0), SiteDecision{});
}

TEST(SiteDecisionCache, PrunesAtItsLimit) {
  DecisionCache cache;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  for (int i = 0; i < 1000; ++i) cache.store("p:old" + std::to_string(i), std::nullopt, t0);
  for (int i = 0; i < 24; ++i) cache.store("p:new" + std::to_string(i), std::nullopt, t0 + 61s);
  cache.store("p:next", std::nullopt, t0 + 61s);  // the 1025th: the old ones go
  EXPECT_EQ(cache.size(), 25u);
  for (int i = 25; i < 1024; ++i) cache.store("p:more" + std::to_string(i), std::nullopt, t0 + 62s);
  cache.store("p:last", std::nullopt, t0 + 62s);  // nothing old enough: everything goes first
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.lookup("p:last", t0 + 62s).kind, Kind::Allowed);
}

TEST(SiteDecisionAnswer, ReadsAndDecides) {
  struct Case {
    std::string body;
    bool gateway;
    SiteDecision decision;
  };
  const std::string hundred(100, 'r');
  const Case cases[] = {
      {R"({"action":"allow","extra":1})", false, {Kind::Allowed, ""}},
      {R"({"action":"gateway"})", true, {Kind::Allowed, ""}},
      {R"({"action":"gateway"})", false, {Kind::Blocked, "gateway_required"}},
      {R"({"action":"Allow"})", false, {Kind::Blocked, "policy"}},
      {R"({"action":"deny","reason":""})", true, {Kind::Blocked, "policy"}},
      {R"({"action":"deny","reason":")" + hundred + R"("})", false, {Kind::Blocked, std::string(40, 'r')}},
      {R"({"action":"deny","reason":"çöğüşıÇÖĞÜŞİçöğüşıÇÖĞÜŞİçöğüşıÇÖĞÜŞİçöğüşıÇÖĞÜŞİ"})", false,
       {Kind::Blocked, "çöğüşıÇÖĞÜŞİçöğüşıÇÖĞÜŞİçöğüşıÇÖĞÜŞİçöğü"}},
  };
  for (const auto& c : cases) {
    auto answer = read_policy_answer(c.body);
    ASSERT_TRUE(answer) << c.body;
    EXPECT_EQ(decide_site(*answer, c.gateway), c.decision) << c.body;
  }
  for (const std::string bad : {"[]", "{}", R"({"action":1})", R"({"action":"allow","action":"deny"})", "nope"}) {
    EXPECT_FALSE(read_policy_answer(bad)) << bad;
  }
}

TEST(SiteNavigation, VerdictTable) {
  const NavigationContext ctx{std::string("https://hub.example"), false};
  const SiteDecision undecided, allowed{Kind::Allowed, ""}, blocked{Kind::Blocked, "policy"};
  struct Case {
    std::string url;
    SiteDecision cached;
    V verdict;
  };
  const Case cases[] = {
      {"about:blank", undecided, V::Allow},
      {"blob:https://a.test/uuid", undecided, V::Allow},
      {"data:text/html,hi", undecided, V::Allow},
      {"ftp://a.test/f", undecided, V::Refuse},
      {"file:///etc/passwd", undecided, V::Refuse},
      {"javascript:alert(1)", undecided, V::Refuse},
      {"varnisk://localhost/sb.html?state=blocked&host=a&reason=", undecided, V::Allow},
      {"varnisk://localhost/index.html", undecided, V::Refuse},
      {"https://hub.example/activity", allowed, V::Refuse},
      {"HTTPS://HUB.EXAMPLE:443/x", undecided, V::Refuse},
      {"https://a.test/", undecided, V::Check},
      {"http://a.test/", allowed, V::Allow},
      {"https://a.test/", blocked, V::Refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(sb_navigation_verdict(c.url, ctx, c.cached), c.verdict) << c.url;
}

TEST(SiteInfoPage, AddressAndItsTests) {
  EXPECT_EQ(blocked_page_url("blocked", "a b.test", "x/y&z"),
            "varnisk://localhost/sb.html?state=blocked&host=a+b.test&reason=x%2Fy%26z");
  EXPECT_EQ(blocked_page_url("locked", "", "timeout"), "varnisk://localhost/sb.html?state=locked&host=&reason=timeout");
  EXPECT_TRUE(is_sb_info_page("varnisk://localhost/sb.html"));
  EXPECT_FALSE(is_sb_info_page("varnisk://localhost/sb.html.evil"));
  EXPECT_FALSE(is_sb_info_page("https://localhost/sb.html"));
  EXPECT_TRUE(is_locked_info_page(blocked_page_url("locked", "", "timeout")));
  EXPECT_FALSE(is_locked_info_page(blocked_page_url("checking", "locked", "locked")));
  EXPECT_EQ(sb_decision_key(true, "a.test"), "g:a.test");
  EXPECT_EQ(sb_decision_key(false, "a.test"), "p:a.test");
}

}  // namespace
}  // namespace varnisk::securebrowser
