// The program under pressure on the headless desktop: snoozes pending while commands run,
// a keyring that never answers while pages read the settings view and the program exits,
// and the settings view's toast capabilities and device name.
#include <gtest/gtest.h>

#include "core/url.h"
#include "notify/notification_pipeline.h"
#include "notify/toast_backend.h"
#include "state/device_name.h"
#include "support/app_harness.h"
#include "support/held_keyring.h"

namespace varnisk::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Hardening : public varnisk::testing::AppHarness {
 protected:
  void start(std::shared_ptr<platform::SecretKeyring> keyring, state::Settings settings = {}) {
    varnisk::testing::AppHarness::start({.settings = std::move(settings),
                                         .keyring = std::move(keyring),
                                         .notifications = platform::NotificationServiceInfo{true, false, true, true, true}});
  }
  // A command of the local connect page, once answered.
  Result<std::string> call(const std::string& command, const std::string& args = "{}") {
    return varnisk::testing::AppHarness::call(command, core::local_page_url("/index.html"), args);
  }
};

// Two accounts and no active one, so set-up resumes nothing.
state::Settings two_accounts() {
  state::Settings settings;
  settings.accounts = {{"https://one.example", "u1", "One", std::nullopt}, {"https://two.example", "u2", "Two", std::nullopt}};
  return settings;
}

// Snoozes wait on the runtime's timers: with more of them pending than the runtime has
// workers, an asynchronous command still answers at once.
TEST_F(Hardening, PendingSnoozesHoldNoWorker) {
  start(platform::make_memory_keyring());
  ASSERT_TRUE(app->setup_app({}));
  notify::Notification notice;
  notice.key = "act:s1";
  notice.title = "Due";
  notice.actions = {{"open", "Open"}, {"snooze", "Snooze"}};
  notify::record_notification_history(app->notices(), notice, {"/activity", std::nullopt, std::nullopt, {}});
  for (int i = 0; i < 8; ++i) {
    notices->activate({notify::toast_tag(notice.key), notify::toast_action_arguments("snooze"), std::nullopt});
  }
  loop.drain();

  const auto started = Clock::now();
  auto answer = call("set_server", R"({"url": ""})");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "empty") << "set_server never answered while snoozes were pending";
  EXPECT_LT(Clock::now() - started, 2s);
  EXPECT_TRUE(notices->shown().empty());  // the snoozed notice is not back before its 600 s
}

// A keyring that never answers: the settings view answers at once from what the credential
// store knows, and the exit does not wait for the look-ups stuck in the keyring.
TEST_F(Hardening, ASilentKeyringNeitherFreezesTheSettingsViewNorHoldsTheExit) {
  auto keyring = std::make_shared<testing::HeldKeyring>();
  start(keyring, two_accounts());
  ASSERT_TRUE(app->setup_app({{}, true, std::nullopt}));

  for (int poll = 0; poll < 20; ++poll) {
    const auto started = Clock::now();
    auto answer = call("get_settings");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_LT(Clock::now() - started, 500ms) << "poll " << poll;
    auto view = core::Json::parse(answer.value());
    ASSERT_EQ(view["accounts"].size(), 2u);
    EXPECT_EQ(view["accounts"][0]["linked"], false);  // not known yet: its look-up hangs in the keyring
  }
  // One look-up per account at a time, however often the page polls.
  testing::wait_until([&] { return keyring->calls() >= 2; }, 2s);
  EXPECT_EQ(keyring->calls(), 2);

  const auto stopping = Clock::now();
  EXPECT_FALSE(app->stop(300ms));  // a look-up is still inside the keyring: the process would end now
  EXPECT_LT(Clock::now() - stopping, 2s);
  keyring->release();
}

// Switching to an account looks its token up away from the main thread: with a keyring that
// never answers, the switch and the command that follows it answer at once.
TEST_F(Hardening, ASilentKeyringDoesNotHoldTheMainThreadOnAnAccountSwitch) {
  auto keyring = std::make_shared<testing::HeldKeyring>();
  auto settings = two_accounts();
  settings.server = "https://one.example";
  // The active account's token was deleted while the keyring was away: set-up resumes nothing
  // and asks the keyring nothing on the main thread.
  testing::TempFolder::write(platform::secret_file_name(folder / "config", "https://one.example"), "");
  start(keyring, settings);
  ASSERT_TRUE(app->setup_app({{}, true, std::nullopt}));

  auto switched = call("switch_account", R"({"server": "https://two.example"})");
  auto about = call("get_about");
  ASSERT_TRUE(switched) << switched.error();
  ASSERT_TRUE(about) << about.error();
  EXPECT_EQ(keyring->answered(), 0) << "the switch waited for the keyring on the main thread";
  EXPECT_EQ(state::server_base_url(app->state()), "https://two.example");
  loop.drain();
  ASSERT_TRUE(desktop.window("main"));
  EXPECT_EQ(desktop.window("main")->url, core::local_page_url("/splash.html"));
  // The look-up is under way beside the one set-up started for the settings view.
  EXPECT_TRUE(testing::wait_until([&] { return keyring->calls() >= 2; }, 2s));
  keyring->release();
}

TEST_F(Hardening, TheSettingsViewLearnsStoredTokensInTheBackground) {
  auto keyring = platform::make_memory_keyring();
  ASSERT_TRUE(keyring->write("https://two.example", "tok"));  // stored by an earlier run
  start(keyring, two_accounts());
  ASSERT_TRUE(app->setup_app({}));
  bool linked = false;
  bool answered = true;
  testing::wait_until([&] {
    auto answer = call("get_settings");
    answered = answer.ok();
    if (!answered) return true;
    auto view = core::Json::parse(answer.value());
    linked = view["accounts"][1]["linked"] == true && view["accounts"][0]["linked"] == false;
    return linked;
  }, 2s);
  ASSERT_TRUE(answered);
  EXPECT_TRUE(linked);
}

TEST_F(Hardening, TheSettingsViewReportsTheToastCapabilitiesAndTheDeviceName) {
  start(platform::make_memory_keyring());
  ASSERT_TRUE(app->setup_app({}));
  auto answer = call("get_settings");
  ASSERT_TRUE(answer) << answer.error();
  auto view = core::Json::parse(answer.value());
  EXPECT_EQ(view["native_actions"], true);
  EXPECT_EQ(view["inline_reply"], true);
  EXPECT_EQ(view["device_name"], state::device_name(state::process_environment()));
  EXPECT_NE(view["device_name"], "");
}

}  // namespace
}  // namespace varnisk::app
