/*
 * Checks the way of a notice from an event to the desktop: the policy switch, the hold-back of
 * duplicates, the history and the folding of bursts. The center keeps the history and hands
 * notices to a notifier, which has to be installed first; some tests leave it out on purpose. The
 * notifier shows them through a toast backend on a headless service that records what it was
 * given. Time comes from a manual clock, so the limits can be tested to the exact millisecond.
 */
#include "notify/notification_pipeline.h"

#include <gtest/gtest.h>

#include "notify/desktop_toast_backend.h"
#include "platform/headless/headless_notifications.h"
#include "support/state_fixture.h"

namespace varnisk::notify {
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
  // The notifier is also kept in the fixture, so that a test can call it directly and pass by the
  // center's duplicate check and history.
  void install(NotificationCenter& center) {
    auto backend = std::make_shared<DesktopToastBackend>(service, nullptr);
    notifier = std::make_shared<Notifier>(backend, clock);
    center.notifier.set(notifier);
  }
  // Lists what was shown in order, including notices that a later one has since replaced on
  // screen.
  std::vector<std::string> shown_titles() const {
    std::vector<std::string> out;
    for (const auto& n : service->shown()) out.push_back(n.summary);
    return out;
  }
  std::size_t history_size(NotificationCenter& center) { return center.history.copy().size(); }

  testing::TempFolder folder;
  core::ManualClock clock;
  std::shared_ptr<platform::HeadlessNotifications> service = std::make_shared<platform::HeadlessNotifications>();
  std::shared_ptr<Notifier> notifier;
};

TEST_F(Pipeline, BurstOfMoreThanFiveFoldsIntoOneSummary) {
  auto state = testing::make_state(folder);
  NotificationCenter center(*state);
  install(center);
  // The seven notices come at seconds 0 to 6. The first five are shown as they are; the sixth and
  // seventh become summaries counting 1 and 2.
  for (int i = 0; i < 7; ++i) {
    auto n = notice("k" + std::to_string(i));
    n.title = "n" + std::to_string(i);
    notifier->present_notification(n, state::kEnglish);
    clock.advance(1s);
  }
  EXPECT_EQ(shown_titles(),
            (std::vector<std::string>{"n0", "n1", "n2", "n3", "n4", "1 more notifications", "2 more notifications"}));
  EXPECT_EQ(service->on_screen().size(), 6u);  // the second summary replaced the first
  EXPECT_TRUE(service->shown().back().sound == platform::NoticeSound::Silent);

  // An incoming call in a burst is shown itself and resets the count.
  notifier->present_notification(notice("call:1", true), state::kEnglish);
  // Without the reset the next summary would say 3 more notifications instead of 1.
  EXPECT_EQ(notifier->suppressed(), 0u);
  EXPECT_EQ(service->shown().back().tag, "call:1");

  // Attempts exactly 10 s old still count: at 10 s the window holds the attempts of 0..8 s and this one.
  clock.advance(3s);
  // The clock stands at 10 s: seven steps of one second in the loop, then three more. The earlier
  // notices are recent enough for this one to be folded.
  notifier->present_notification(notice("k9"), state::kEnglish);
  EXPECT_EQ(service->shown().back().summary, "1 more notifications");
  clock.advance(30s);
  // After 30 quiet seconds the earlier attempts no longer count, so the notice appears under its
  // own key.
  notifier->present_notification(notice("later"), state::kEnglish);
  EXPECT_EQ(service->shown().back().tag, "later");
}

TEST_F(Pipeline, DuplicateKeysAreHeldBackFor600Seconds) {
  auto state = testing::make_state(folder);
  NotificationCenter center(*state);
  install(center);
  // Duplicates are judged by the third argument, "msg:1", while the history goes by the notice's
  // own key.
  show_event_notification(center, notice("chat:c1"), "msg:1", {});
  show_event_notification(center, notice("chat:c1"), "msg:1", {});
  EXPECT_EQ(service->shown().size(), 1u);
  EXPECT_EQ(history_size(center), 1u);  // recorded though not shown
  clock.advance(600s);
  show_event_notification(center, notice("chat:c1"), "msg:1", {});
  EXPECT_EQ(service->shown().size(), 1u);  // exactly 600 s still blocks
  clock.advance(1ms);
  // The blocked attempt at 600 s did not start a new period, since 600.001 s after the first
  // showing the notice passes.
  show_event_notification(center, notice("chat:c1"), "msg:1", {});
  EXPECT_EQ(service->shown().size(), 2u);
  // An empty duplicate key turns the check off: both calls show, which takes the total from 2 to
  // 4.
  show_event_notification(center, notice("x"), "", {});
  show_event_notification(center, notice("x"), "", {});
  EXPECT_EQ(service->shown().size(), 4u);
}

TEST_F(Pipeline, PolicySwitchAndMissingBackend) {
  state::Managed managed;
  // The managed switch stops event notices before they reach the history. A direct
  // show_notification still passes, is recorded and gets the link "/activity".
  managed.notifications = false;
  auto state = testing::make_state(folder, {}, managed);
  NotificationCenter center(*state);
  install(center);
  show_event_notification(center, notice("chat:c1"), "msg:1", {});
  show_notification(center, "hint", "Hidden", "body");
  EXPECT_FALSE(find_notification_by_key(center, "chat:c1"));
  ASSERT_TRUE(find_notification_by_key(center, "hint"));
  EXPECT_EQ(find_notification_by_key(center, "hint")->second.link, "/activity");
  EXPECT_EQ(service->shown().size(), 1u);

  testing::TempFolder other;
  auto early_state = testing::make_state(other);
  // No notifier is installed here. The event notice is still recorded for later lookup with its
  // own link, whereas the direct one leaves no trace.
  NotificationCenter early(*early_state);
  show_notification(early, "hint", "t", "b");
  show_event_notification(early, notice("act:1"), "act:1", {"/x", std::nullopt, "1", {}});
  EXPECT_FALSE(find_notification_by_key(early, "hint"));
  ASSERT_TRUE(find_notification_by_key(early, "act:1"));
  EXPECT_EQ(find_notification_by_key(early, "act:1")->second.link, "/x");
}

TEST_F(Pipeline, HistoryKeepsOneEntryPerKeyAndTheNewest200) {
  auto state = testing::make_state(folder);
  NotificationCenter center(*state);
  auto n = notice("a");
  n.title = "old";
  record_notification_history(center, n, {});
  // With "a" already there, these 199 fill the history to exactly 200 entries.
  for (int i = 0; i < 199; ++i) record_notification_history(center, notice("k" + std::to_string(i)), {});
  n.title = "new";
  // Recording "a" again replaces the old entry and moves it to the newest end. Had it kept its
  // place, it would be the one dropped by the next new key.
  record_notification_history(center, n, {});
  EXPECT_EQ(history_size(center), 200u);
  EXPECT_EQ(find_notification_by_key(center, "a")->first.title, "new");
  record_notification_history(center, notice("k-last"), {});
  EXPECT_EQ(history_size(center), 200u);
  EXPECT_FALSE(find_notification_by_key(center, "k0"));  // the oldest went; "a" had moved to the newest end
  EXPECT_TRUE(find_notification_by_key(center, "a"));
}

TEST_F(Pipeline, FailedShowIsLoggedAndKeepsTheHistoryEntry) {
  auto state = testing::make_state(folder);
  NotificationCenter center(*state);
  install(center);
  // Makes the coming show fail. The history entry must not depend on the desktop accepting the
  // notice, so it is found even though nothing was shown.
  service->fail_next_show("no service");
  show_event_notification(center, notice("chat:c2"), "msg:2", {});
  EXPECT_TRUE(find_notification_by_key(center, "chat:c2"));
  EXPECT_TRUE(service->shown().empty());
}

}  // namespace
}  // namespace varnisk::notify
