// The unread count: the badge totals read from the server, the activity count
// as the fallback, and the indicators told only what changed.
#include "notify/unread_badges.h"

#include <gtest/gtest.h>

#include <map>

#include "support/state_fixture.h"

namespace varnisk::notify {
namespace {

struct MapHub final : net::HubPort {
  Result<net::HubReply, net::ConnError> get(const std::string& path) override {
    const auto it = replies.find(path);
    if (it == replies.end()) return fail(net::network_error("no route"));
    return it->second;
  }
  Result<net::HubReply, net::ConnError> send_json(const std::string&, const std::string&, const core::Json&) override {
    return net::HubReply{204, "", ""};
  }
  std::map<std::string, net::HubReply> replies;
};

struct RecordedIndicators final : UnreadIndicators {
  void update_tray_tooltip(const std::string& text) override { tooltips.push_back(text); }
  void update_taskbar_overlay(std::uint32_t count) override { overlays.push_back(count); }
  std::vector<std::string> tooltips;
  std::vector<std::uint32_t> overlays;
};

TEST(UnreadBadges, BadgeTotalsAndTheUnreadCount) {
  testing::TempFolder folder;
  auto state = testing::make_state(folder);
  auto hub = std::make_shared<MapHub>();
  struct Case {
    const char* body;
    std::optional<std::uint32_t> total;
  } cases[] = {
      {R"({"activity": 3, "chat": {"conversations": 2}, "calls_missed": 1})", 6},
      {R"({"activity": -4, "chat": null, "calls_missed": 5})", 5},
      {"{}", 0},
      {R"({"activity": 99999, "calls_missed": 20})", 99999},
      {R"({"activity": 9223372036854775807, "calls_missed": 9223372036854775807})", 99999},
      {R"({"activity": 1.5})", std::nullopt},
      {R"({"activity": 1, "activity": 2})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto total = read_badge_total(c.body);
    EXPECT_EQ(total ? std::optional<std::uint32_t>(*total) : std::nullopt, c.total) << c.body;
  }

  RecordedIndicators indicators;
  hub->replies["/api/v1/home/badges"] = net::HubReply{404, "", ""};
  hub->replies["/api/v1/activity/unread"] = net::HubReply{200, "application/json", R"({"unread": 4})"};
  refresh_badges(*hub, *state, indicators);
  EXPECT_EQ(state->unread_count.load(), 4u);
  set_unread_count(*state, 5, indicators);
  set_unread_count(*state, 0, indicators);
  EXPECT_EQ(indicators.tooltips,
            (std::vector<std::string>{"Varnisk Hub \u2014 4 unread", "Varnisk Hub \u2014 5 unread", "Varnisk Hub"}));
  EXPECT_EQ(indicators.overlays, (std::vector<std::uint32_t>{4, 0}));  // only when crossing zero
  hub->replies["/api/v1/activity/unread"] = net::HubReply{200, "application/json", R"({"unread": -2})"};
  refresh_badges(*hub, *state, indicators);
  EXPECT_EQ(state->unread_count.load(), 0u);
}

}  // namespace
}  // namespace varnisk::notify
