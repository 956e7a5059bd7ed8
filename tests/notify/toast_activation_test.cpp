#include "notify/toast_activation.h"

#include <gtest/gtest.h>

#include "notify/desktop_toast_backend.h"
#include "notify/notification_pipeline.h"
#include "platform/headless/headless_notifications.h"
#include "support/seam_fakes.h"
#include "support/state_fixture.h"

namespace varnisk::notify {
namespace {

struct Shell final : ActivationShell {
  void show_main_window() override { calls.push_back("show"); }
  void navigate_main_window(const std::string& p) override { calls.push_back("navigate " + p); }
  void open_external_url(const std::string& u) override { calls.push_back("external " + u); }
  Status open_quick_reply_window(const std::string& query, const std::string& title) override {
    calls.push_back("quick-reply " + title + " ?" + query);
    return {};
  }
  Status run_call_action(const std::string& id, const std::string& action) override {
    calls.push_back("call " + id + " " + action);
    return {};
  }
  void close_quick_reply_window() override {}
  std::vector<std::string> calls;
};

struct SentHub final : net::HubPort {
  Result<net::HubReply, net::ConnError> get(const std::string&) override { return fail(net::network_error("offline")); }
  Result<net::HubReply, net::ConnError> send_json(const std::string& method, const std::string& path, const core::Json&) override {
    sends.push_back(method + " " + path);
    return net::HubReply{204, "", ""};
  }
  std::vector<std::string> sends;
};

class Activation : public ::testing::Test {
 protected:
  void SetUp() override {
    state::Settings settings;
    settings.server = "https://hub.example";
    state = testing::make_state(folder, settings);
    notices = std::make_unique<NotificationCenter>(*state);
    notices->notifier.set(std::make_shared<Notifier>(std::make_shared<DesktopToastBackend>(service, nullptr), clock));
    Notification chat;
    chat.key = "chat:c1";
    chat.title = "Ali & Veli";
    chat.body = "hi there";
    chat.actions = {{"reply", "Reply"}, {"read", "Mark read"}};
    record_notification_history(*notices, chat,
                                {"/chat?c=c1", ChatRef{"c1", 4}, std::nullopt, {{kAccountExtra, "acct"}}});
    Notification activity;
    activity.key = "act:a1";
    activity.actions = {{"open", "Open"}, {"snooze", "Snooze"}};
    record_notification_history(*notices, activity,
                                {"https://hub.example/tasks/1?x=1#frag", std::nullopt, std::string("a1"),
                                 {{kAccountExtra, "acct"}}});
    Notification call;
    call.key = "call:k1";
    call.actions = {{"answer", "Answer"}};
    record_notification_history(*notices, call, {"/", std::nullopt, std::nullopt, {{"call", "k1"}}});
  }
  void act(const std::string& key, ToastActivation a) {
    session.on_client = [this] { return std::optional<ActionClient>(ActionClient{"acct", hub}); };
    // The server tasks run at once, noted among the shell's calls.
    runtime.on_spawn_blocking = [this](std::function<void()> task) {
      shell.calls.push_back("task");
      task();
    };
    ActionDeps deps{*state, *notices, session, nullptr, runtime};
    handle_notification_action(deps, shell, key, a);
  }

  testing::TempFolder folder;
  core::ManualClock clock;
  std::unique_ptr<state::State> state;
  std::unique_ptr<NotificationCenter> notices;
  std::shared_ptr<platform::HeadlessNotifications> service = std::make_shared<platform::HeadlessNotifications>();
  std::shared_ptr<SentHub> hub = std::make_shared<SentHub>();
  testing::FakeRunningSession session;
  Shell shell;
  testing::FakeRuntime runtime;
};

TEST_F(Activation, RepliesReadMarksAndQuickReplyWindow) {
  act("chat:c1", ToastActionPressed{"reply"});
  EXPECT_EQ(shell.calls, std::vector<std::string>{
                             "quick-reply Reply ?key=chat%3Ac1&title=Ali+%26+Veli&body=hi+there&lang=en"});
  act("chat:c1", ToastReply{"hi"});
  EXPECT_EQ(hub->sends, (std::vector<std::string>{"POST /api/v1/chat/conversations/c1/messages",
                                                  "PUT /api/v1/chat/conversations/c1/read"}));
  act("chat:c1", ToastActionPressed{"Mark read"});  // a label stands for its action
  EXPECT_EQ(service->withdrawn(), std::vector<std::string>{"chat:c1"});
  EXPECT_EQ(hub->sends.back(), "PUT /api/v1/chat/conversations/c1/read");
}

TEST_F(Activation, LinksCallsAndUnknownKeys) {
  act("gone", ToastClick{});
  act("call:k1", ToastClick{});
  act("call:k1", ToastActionPressed{"answer"});
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"show", "show", "call k1 answer"}));
  shell.calls.clear();
  act("act:a1", ToastClick{});  // same origin: in the main window, no fragment; then marked read
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"navigate /tasks/1?x=1", "task"}));
  EXPECT_EQ(hub->sends.back(), "POST /api/v1/activity/read");
  shell.calls.clear();
  act("act:a1", ToastActionPressed{"review"});
  act("act:a1", ToastActionPressed{"open"});
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"navigate /tasks/1?x=1", "navigate /tasks/1?x=1"}));
  shell.calls.clear();
  open_notification_link(*state, shell, "https://elsewhere.example/x");
  open_notification_link(*state, shell, "/chat");
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"external https://elsewhere.example/x", "navigate /chat"}));
}

// Like reply and read, answer and decline act only for the account whose notice it is.
TEST_F(Activation, CallNoticesActThroughTheirOwnAccount) {
  for (const auto& [key, account] : {std::pair{"call:mine", "acct"}, std::pair{"call:theirs", "other-account"}}) {
    Notification call;
    call.key = key;
    call.actions = {{"answer", "Answer"}, {"decline", "Decline"}};
    record_notification_history(*notices, call,
                                {"/", std::nullopt, std::nullopt, {{"call", std::string(key).substr(5)}, {kAccountExtra, account}}});
  }
  act("call:theirs", ToastActionPressed{"answer"});
  act("call:theirs", ToastActionPressed{"decline"});
  EXPECT_TRUE(shell.calls.empty());
  act("call:mine", ToastActionPressed{"decline"});
  EXPECT_EQ(shell.calls, std::vector<std::string>{"call mine decline"});
}

TEST_F(Activation, SnoozeComesBackWithoutTheSnoozeButton) {
  act("act:a1", ToastActionPressed{"snooze"});
  ASSERT_EQ(service->shown().size(), 1u);
  EXPECT_EQ(service->shown()[0].buttons.size(), 1u);
}

}  // namespace
}  // namespace varnisk::notify
