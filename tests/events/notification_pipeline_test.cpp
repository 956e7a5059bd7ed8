/*
 * Follows notifications from the center to the screen. The center applies the policy, holds back
 * duplicates and keeps the history; the notifier limits bursts and hands what is left to the toast
 * backend, whose headless service records the result. Time moves only when a test advances the
 * manual clock, so the edges of the 10 s and 600 s windows can be hit exactly.
 */
#include "events/notification_pipeline.h"

#include <gtest/gtest.h>

#include "events/desktop_toast_backend.h"
#include "platform/headless/headless_notifications.h"

namespace varnisk::events {
namespace {

using namespace std::chrono_literals;

Notification notice(std::string key, bool incoming_call = false) {
  Notification n;
  n.key = std::move(key);
  n.title = "t";
  n.incoming_call = incoming_call;
  return n;
}

class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    auto backend = std::make_shared<DesktopToastBackend>(service, nullptr);
    // Text lookups return the key itself, so the expected summaries don't depend on a language.
    notifier = std::make_shared<Notifier>(backend, clock, [](std::uint8_t, std::string_view key) {
      return std::string(key);
    });
    center.install_notifier(notifier);
  }
  // shown() keeps each notice ever sent, also those later replaced; on_screen() holds what is
  // still visible.
  std::vector<std::string> shown_titles() const {
    std::vector<std::string> out;
    for (const auto& n : service->shown()) out.push_back(n.summary);
    return out;
  }

  core::ManualClock clock;
  std::shared_ptr<platform::HeadlessNotifications> service = std::make_shared<platform::HeadlessNotifications>();
  std::shared_ptr<Notifier> notifier;
  std::optional<bool> policy;
  // The policy is read through this at each call, so a test can change it midway. No clock is
  // given here: the duplicate window follows the notifier's clock.
  NotificationCenter center{[this] { return policy; }, [] { return std::uint8_t{1}; }};
};

TEST_F(Pipeline, BurstOfMoreThanFiveFoldsIntoOneSummary) {
  for (int i = 0; i < 7; ++i) {
    auto n = notice("k" + std::to_string(i));
    n.title = "n" + std::to_string(i);
    // The attempts come at 0 to 6 s. The first five are shown as they are, the sixth and seventh
    // only raise the count in the summary.
    notifier->present_notification(n, 1);
    clock.advance(1s);
  }
  EXPECT_EQ(shown_titles(),
            (std::vector<std::string>{"n0", "n1", "n2", "n3", "n4", "1 more_notifications", "2 more_notifications"}));
  EXPECT_EQ(service->on_screen().size(), 6u);  // the second summary replaced the first
  EXPECT_TRUE(service->shown().back().sound == platform::NoticeSound::Silent);

  // An incoming call in a burst is shown itself and resets the count.
  notifier->present_notification(notice("call:1", true), 1);
  EXPECT_EQ(notifier->suppressed(), 0u);
  EXPECT_EQ(service->shown().back().tag, "call:1");

  // Attempts exactly 10 s old still count: 8 attempts at 0..7 s, now at 10 s holds t=0 .. t=10.
  clock.advance(3s);
  notifier->present_notification(notice("k9"), 1);
  EXPECT_EQ(service->shown().back().summary, "1 more_notifications");
  // All earlier attempts have now left the window, so the next notice is shown itself.
  clock.advance(30s);
  notifier->present_notification(notice("later"), 1);
  EXPECT_EQ(service->shown().back().tag, "later");
}

TEST_F(Pipeline, DuplicateKeysAreHeldBackFor600Seconds) {
  center.show_event_notification(notice("chat:c1"), "msg:1", {});
  center.show_event_notification(notice("chat:c1"), "msg:1", {});
  EXPECT_EQ(service->shown().size(), 1u);
  EXPECT_EQ(center.history().size(), 1u);  // recorded though not shown
  clock.advance(600s);
  center.show_event_notification(notice("chat:c1"), "msg:1", {});
  EXPECT_EQ(service->shown().size(), 1u);  // exactly 600 s still blocks
  clock.advance(1ms);
  center.show_event_notification(notice("chat:c1"), "msg:1", {});
  EXPECT_EQ(service->shown().size(), 2u);
  // An empty duplicate key switches the check off: both are shown, 2 + 2 = 4.
  center.show_event_notification(notice("x"), "", {});
  center.show_event_notification(notice("x"), "", {});
  EXPECT_EQ(service->shown().size(), 4u);
}

TEST_F(Pipeline, PolicyAndMissingBackend) {
  // A policy of false drops the event altogether, from the history too. The direct notification on
  // the next lines is not subject to it.
  policy = false;
  center.show_event_notification(notice("chat:c1"), "msg:1", {});
  center.show_notification("hint", "Hidden", "body");
  EXPECT_EQ(center.history().size(), 1u);
  EXPECT_FALSE(center.history().find("chat:c1"));
  EXPECT_TRUE(center.history().find("hint"));
  EXPECT_EQ(service->shown().size(), 1u);

  // This center has no notifier. An event is still recorded with its link, so it can be found
  // later, but a direct notification leaves no trace.
  NotificationCenter early;
  early.show_notification("hint", "t", "b");
  early.show_event_notification(notice("act:1"), "act:1", {"/x", std::nullopt, "1", {}});
  EXPECT_FALSE(early.history().find("hint"));
  ASSERT_TRUE(early.history().find("act:1"));
  EXPECT_EQ(early.history().find("act:1")->second.link, "/x");
}

TEST(NotificationHistory, KeepsOneEntryPerKeyAndTheNewest200) {
  NotificationHistory history;
  auto n = notice("a");
  n.title = "old";
  history.record(n, {});
  // With "a" this makes exactly 200 entries. Recording "a" again replaces its entry and moves it
  // to the newest end, so k0 is the oldest when one more arrives.
  for (int i = 0; i < 199; ++i) history.record(notice("k" + std::to_string(i)), {});
  n.title = "new";
  history.record(n, {});
  EXPECT_EQ(history.size(), 200u);
  EXPECT_EQ(history.find("a")->first.title, "new");
  history.record(notice("k-last"), {});
  EXPECT_EQ(history.size(), 200u);
  EXPECT_FALSE(history.find("k0"));  // the oldest went; "a" was moved to the newest end
  EXPECT_TRUE(history.find("a"));
}

}  // namespace
}  // namespace varnisk::events
