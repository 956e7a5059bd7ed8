// The program under pressure on the headless desktop: snoozes pending while commands run,
// a keyring that never answers while pages read the settings view and the program exits,
// and the settings view's toast capabilities and device name.
#include <gtest/gtest.h>

#include "support/bounded_wait.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "config/embedded_files.h"
#include "core/url.h"
#include "notify/notification_pipeline.h"
#include "notify/toast_backend.h"
#include "platform/credential_store.h"
#include "platform/headless/headless_desktop.h"
#include "platform/headless/headless_window_placement.h"
#include "platform/headless/headless_main_loop.h"
#include "platform/headless/headless_notifications.h"
#include "state/device_name.h"
#include "support/held_keyring.h"
#include "support/temp_folder.h"

namespace varnisk::app {
namespace {

using namespace std::chrono_literals;
using platform::headless::HeadlessDesktop;
using Clock = std::chrono::steady_clock;

class Hardening : public ::testing::Test {
 protected:
  void start(std::shared_ptr<platform::SecretKeyring> keyring, state::Settings settings = {}) {
    auto context = config::build_app_context(config::PageTable(config::embedded_pages()));
    ASSERT_TRUE(context);
    auto capabilities = config::CapabilityStore::create(context->capabilities);
    ASSERT_TRUE(capabilities);
    state::StateInit init;
    init.settings = std::move(settings);
    init.settings_path = folder / "config" / "settings.json";
    init.data_dir = folder / "data";
    init.log_dir = folder / "data" / "logs";
    init.secrets = platform::make_credential_store(std::move(keyring), folder / "config");
    app = std::make_unique<App>(AppServices{loop, desktop, desktop, desktop, desktop, placement, {}}, std::move(*context),
                                std::move(*capabilities),
                                state::AppPaths{folder / "config", folder / "data", folder / "data" / "logs"},
                                std::make_unique<state::State>(std::move(init)));
    ASSERT_TRUE(app->install_handlers());
    notices = std::make_shared<platform::HeadlessNotifications>(
        platform::NotificationServiceInfo{true, false, true, true, true});
    app->install_notifier(notices);
  }

  // Calls a command from the local connect page and waits (bounded) for its answer.
  std::optional<Result<std::string>> call(const std::string& command, const std::string& args = "{}",
                                          std::chrono::milliseconds wait = 5000ms) {
    auto answered = std::make_shared<std::promise<Result<std::string>>>();
    auto answer = answered->get_future();
    desktop.start_command("main", core::local_page_url("/index.html"), command, args,
                               [answered](Result<std::string> reply) { answered->set_value(std::move(reply)); });
    if (answer.wait_for(wait) != std::future_status::ready) return std::nullopt;
    return answer.get();
  }

  varnisk::testing::TempFolder folder;
  platform::headless::HeadlessMainLoop loop;
  HeadlessDesktop desktop;
  platform::headless::HeadlessWindowPlacement placement{desktop};
  std::shared_ptr<platform::HeadlessNotifications> notices;
  std::unique_ptr<App> app;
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
  ASSERT_TRUE(answer) << "set_server never answered while snoozes were pending";
  EXPECT_EQ(answer->error(), "empty");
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
    ASSERT_TRUE(answer && answer->ok());
    EXPECT_LT(Clock::now() - started, 500ms) << "poll " << poll;
    auto view = core::Json::parse(answer->value());
    ASSERT_EQ(view["accounts"].size(), 2u);
    EXPECT_EQ(view["accounts"][0]["linked"], false);  // not known yet: its look-up hangs in the keyring
  }
  // One look-up per account at a time, however often the page polls.
  testing::wait_until([&] { return keyring->calls() >= 2; }, 2s);
  EXPECT_EQ(keyring->calls(), 2);

  const auto stopping = Clock::now();
  EXPECT_FALSE(app->shutdown(300ms));  // a look-up is still inside the keyring: the process would end now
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
  ASSERT_TRUE(switched && switched->ok()) << (switched ? switched->error() : "no answer");
  ASSERT_TRUE(about && about->ok());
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
    answered = answer && answer->ok();
    if (!answered) return true;
    auto view = core::Json::parse(answer->value());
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
  ASSERT_TRUE(answer && answer->ok());
  auto view = core::Json::parse(answer->value());
  EXPECT_EQ(view["native_actions"], true);
  EXPECT_EQ(view["inline_reply"], true);
  EXPECT_EQ(view["device_name"], state::device_name(state::process_environment()));
  EXPECT_NE(view["device_name"], "");
}

}  // namespace
}  // namespace varnisk::app
