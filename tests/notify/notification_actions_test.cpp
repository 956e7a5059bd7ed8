/*
 * Checks what happens when a user acts on a notice: replying, marking as read, declining a call,
 * snoozing. Fakes stand in for the hub, the desktop service, the session and the runtime, and the
 * fixture bundles them into the ActionDeps that the functions take. An action first obtains a
 * client for the notice's account, then sends its requests through the recording hub. Tests
 * compare the recorded requests, the notices shown and the history. Delayed tasks run at once
 * here, and blocking tasks can be held back to look at the state before they run.
 */
#include "notify/notification_actions.h"

#include <gtest/gtest.h>

#include "notify/desktop_toast_backend.h"
#include "notify/notification_pipeline.h"
#include "platform/headless/headless_notifications.h"
#include "support/log_capture.h"
#include "support/seam_fakes.h"
#include "support/state_fixture.h"

namespace varnisk::notify {
namespace {

using core::Json;

struct RecordingHub final : net::HubPort {
  // Only the badges path has an answer; any other read fails as a network error. A count that
  // reaches the state must therefore come from this reply.
  Result<net::HubReply, net::ConnError> get(const std::string& path) override {
    gets.push_back(path);
    if (path == "/api/v1/home/badges") return net::HubReply{200, "application/json", R"({"activity": 2})"};
    return fail(net::network_error("no route"));
  }
  Result<net::HubReply, net::ConnError> send_json(const std::string& method, const std::string& path, const Json& body) override {
    // Recorded before the status is looked at, so requests that the hub answers with an error are
    // listed too.
    sends.push_back({method, path, body});
    return net::HubReply{status, "", status >= 300 ? "boom" : ""};
  }
  struct Send {
    std::string method, path;
    Json body;
  };
  // Read on each send, so a test can turn later requests into failures by changing it midway.
  int status = 204;
  std::vector<Send> sends;
  std::vector<std::string> gets;
};

struct Indicators final : UnreadIndicators {
  void update_tray_tooltip(const std::string& text) override { tooltip = text; }
  void update_taskbar_overlay(std::uint32_t) override {}
  std::string tooltip;
};

class Actions : public ::testing::Test {
 protected:
  void SetUp() override {
    state = testing::make_state(folder);
    notices = std::make_unique<NotificationCenter>(*state);
    notices->notifier.set(std::make_shared<Notifier>(std::make_shared<DesktopToastBackend>(service, nullptr), clock));
    // The fields are read when the client is asked for, so a test can sign out or switch account
    // after SetUp.
    session.on_client = [this]() -> std::optional<ActionClient> {
      if (!signed_in) return std::nullopt;
      return ActionClient{current_account, hub};
    };
    // The task runs inside the call itself, and the delay is only added up, cut to whole seconds.
    // A test thus sees the outcome of a long wait without waiting.
    runtime.on_run_after = [this](std::chrono::steady_clock::duration delay, std::function<void()> task) {
      slept += std::chrono::duration_cast<std::chrono::seconds>(delay);
      task();
    };
  }
  ActionDeps deps() { return ActionDeps{*state, *notices, session, indicators, runtime}; }
  // The account travels in the extras under kAccountExtra, and 41 is the sequence number that a
  // read mark is expected to send.
  static NotificationContext chat_context(std::string account) {
    return NotificationContext{"/chat?c=c1", ChatRef{"c1", 41}, std::nullopt, {{kAccountExtra, std::move(account)}}};
  }

  testing::TempFolder folder;
  core::ManualClock clock;
  // Members are destroyed in reverse order, so the center goes before the state it was built on,
  // and the state before its folder.
  std::unique_ptr<state::State> state;
  std::unique_ptr<NotificationCenter> notices;
  std::shared_ptr<platform::HeadlessNotifications> service = std::make_shared<platform::HeadlessNotifications>();
  std::shared_ptr<RecordingHub> hub = std::make_shared<RecordingHub>();
  std::shared_ptr<Indicators> indicators = std::make_shared<Indicators>();
  std::string current_account = "https://hub.example#me";
  bool signed_in = true;
  testing::FakeRunningSession session;
  testing::FakeRuntime runtime;
  std::chrono::seconds slept{0};
};

TEST_F(Actions, QuickReplyPostsThenMarksReadAndRefreshesTheCount) {
  // Trimming has to come before the cut to 4000 characters. Cutting first would keep the two
  // leading blanks and leave only 3998 letters after trimming.
  quick_reply_for_notice(deps(), chat_context(current_account), "  " + std::string(5000, 'r') + " ");
  ASSERT_EQ(hub->sends.size(), 2u);
  EXPECT_EQ(hub->sends[0].method, "POST");
  EXPECT_EQ(hub->sends[0].path, "/api/v1/chat/conversations/c1/messages");
  EXPECT_EQ(hub->sends[0].body.at("body").get<std::string>(), std::string(4000, 'r'));
  EXPECT_TRUE(hub->sends[0].body.at("clientId").get<std::string>().starts_with("desktop-"));
  EXPECT_EQ(hub->sends[1].method, "PUT");
  EXPECT_EQ(hub->sends[1].path, "/api/v1/chat/conversations/c1/read");
  EXPECT_EQ(hub->sends[1].body, (Json{{"seq", 41}}));
  // The 2 is the "activity" value of the badges reply, fetched anew after the read mark rather
  // than counted locally.
  EXPECT_EQ(state->unread_count.load(), 2u);
}

TEST_F(Actions, NoticesOfAnotherAccountAreNotActedOn) {
  testing::LogCapture log;
  quick_reply_for_notice(deps(), chat_context("https://other.example#me"), "hi");
  EXPECT_TRUE(hub->sends.empty());
  // Same hub but another user: the part after the # counts in the comparison too.
  EXPECT_FALSE(client_for_notice(deps(), chat_context("https://hub.example#someone-else")));
  EXPECT_TRUE(client_for_notice(deps(), chat_context(current_account)));
  // A notice that names no account is accepted for whichever account is signed in.
  EXPECT_TRUE(client_for_notice(deps(), NotificationContext{"/activity", std::nullopt, std::nullopt, {}}));
  signed_in = false;
  EXPECT_FALSE(client_for_notice(deps(), chat_context(current_account)));
}

TEST_F(Actions, BadRepliesAreNotSentAndTellTheUser) {
  testing::LogCapture log;
  const ActionClient client{current_account, hub};
  send_quick_reply(deps(), client, "c1", 1, "   ");
  // The id becomes one segment of the request path, and a slash would split it, so it is refused
  // like a blank reply before anything is sent.
  send_quick_reply(deps(), client, "c/1", 1, "hello");
  EXPECT_TRUE(hub->sends.empty());
  hub->status = 500;
  send_quick_reply(deps(), client, "c1", 1, "typed text");
  std::vector<std::string> warnings;
  for (const auto& r : log.records()) {
    if (r.level == core::LogLevel::Warn) warnings.push_back(r.message);
  }
  EXPECT_EQ(warnings, (std::vector<std::string>{"yanıt gönderilemedi: invalid: reply", "yanıt gönderilemedi: invalid: reply",
                                                "yanıt gönderilemedi: http 500: boom"}));
  ASSERT_EQ(service->shown().size(), 3u);
  EXPECT_EQ(service->shown().back().tag, "chat:c1");
  // The failure notice carries the typed text, so the user does not lose it when the hub refuses
  // the reply.
  EXPECT_EQ(service->shown().back().body, "typed text");
  EXPECT_FALSE(find_notification_by_key(*notices, "chat:c1"));  // the failure notice is not recorded
}

TEST_F(Actions, ReadMarksDeclineAndSnooze) {
  const ActionClient client{current_account, hub};
  // Without a chat the activity id is used, sent as a list of one.
  mark_conversation_read(deps(), std::nullopt, std::string("a-9"), client);
  ASSERT_EQ(hub->sends.size(), 1u);
  EXPECT_EQ(hub->sends[0].path, "/api/v1/activity/read");
  EXPECT_EQ(hub->sends[0].body, (Json{{"ids", {"a-9"}}}));
  mark_conversation_read(deps(), ChatRef{"c1", 3}, std::string("a-9"), client);
  EXPECT_EQ(hub->sends.back().path, "/api/v1/chat/conversations/c1/read");  // the chat wins, never both
  decline_call("call-1", client);
  EXPECT_EQ(hub->sends.back().body, (Json{{"device", "desktop:app"}}));

  Notification notice;
  notice.key = "act:1";
  notice.title = "Due";
  notice.actions = {{"open", "Open"}, {"snooze", "Snooze"}, {"read", "Read"}};
  snooze_notification_task(deps(), notice, {});
  // The snooze asks for 600 s, which is ten minutes. The notice is already on show because the
  // fake runtime ran the task at once.
  EXPECT_EQ(slept, std::chrono::seconds{600});
  ASSERT_EQ(service->shown().size(), 1u);
  // The toast gets two of the three actions, while the history entry checked next keeps the full
  // list.
  EXPECT_EQ(service->shown()[0].buttons.size(), 2u);
  EXPECT_EQ(find_notification_by_key(*notices, "act:1")->first.actions.size(), 3u);
}

}  // namespace
}  // namespace varnisk::notify

#include "notify/notification_commands.h"

namespace varnisk::notify {
namespace {

TEST_F(Actions, TestNotificationAndQuickReplyCommands) {
  testing::TempFolder other;
  auto bare_state = testing::make_state(other);
  NotificationCenter bare(*bare_state);
  // This center has no notifier set, so the command reports an error and must leave no history
  // entry behind.
  EXPECT_EQ(test_notification(bare).error(), "unavailable");
  EXPECT_TRUE(bare.history.copy().empty());

  // Repeating the test notice shows it every time, without the hold-back for duplicates. The
  // history still has one entry, as the key is the same.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(test_notification(*notices));
  EXPECT_EQ(service->shown().size(), 3u);
  EXPECT_EQ(notices->history.copy().size(), 1u);
  EXPECT_EQ(find_notification_by_key(*notices, "test")->second.extra.at("open"), "/settings/desktop");
  EXPECT_FALSE(service->shown()[0].sound == platform::NoticeSound::Silent);

  std::vector<std::function<void()>> tasks;
  int closes = 0;
  // Tasks are collected instead of run, which lets the test look between the command's answer and
  // the sending.
  runtime.on_spawn_blocking = [&](std::function<void()> t) { tasks.push_back(std::move(t)); };
  const auto close = [&] { ++closes; };
  // The text is empty as well, yet the answer is "unknown": the key is looked up before the text
  // is judged.
  EXPECT_EQ(quick_reply(deps(), "never", "", close).error(), "unknown");
  Notification chat;
  chat.key = "chat:c1";
  record_notification_history(*notices, chat, chat_context(current_account));
  EXPECT_EQ(quick_reply(deps(), "chat:c1", " \n\u3000 ", close).error(), "empty");
  EXPECT_EQ(closes, 0);
  ASSERT_TRUE(quick_reply(deps(), "chat:c1", " ok ", close));
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(hub->sends.empty());  // answered before anything is sent
  ASSERT_EQ(tasks.size(), 1u);
  // Only now does the request go out, with the blanks around "ok" removed.
  tasks[0]();
  EXPECT_EQ(hub->sends.at(0).body.at("body"), "ok");
}

}  // namespace
}  // namespace varnisk::notify
