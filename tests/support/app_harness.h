#pragma once
// The running program on the headless desktop, for the tests of tests/app/: the App in a
// temporary home with the given settings and policy, the headless desktop and its twins,
// and (when a test asks for it) the hub fixture as its server. A fixture derives from
// AppHarness, calls start() in its SetUp or test, and keeps only its scenario.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/app.h"
#include "app/desktop_twins.h"
#include "config/embedded_files.h"
#include "core/guarded.h"
#include "platform/credential_store.h"
#include "platform/headless/headless_desktop.h"
#include "platform/headless/headless_dialogs.h"
#include "platform/headless/headless_main_loop.h"
#include "platform/headless/headless_notifications.h"
#include "platform/headless/headless_opener.h"
#include "platform/headless/headless_shortcuts.h"
#include "platform/headless/headless_window_placement.h"
#include "state/texts.h"
#include "support/bounded_wait.h"
#include "support/hub_peer.h"
#include "support/main_loop_pump.h"
#include "support/state_fixture.h"
#include "support/temp_folder.h"

namespace varnisk::testing {

// A notification service with actions, markup, inline replies, images and sounds.
inline constexpr platform::NotificationServiceInfo kEveryNotificationFeature{true, true, true, true, true};

struct AppOptions {
  state::Settings settings = {};
  state::Managed managed = {};
  // Behind the credential store. None: the State has no credential store, unless the hub
  // peer runs, when it gets one in memory.
  std::shared_ptr<platform::SecretKeyring> keyring = nullptr;
  // Stored by an earlier run for settings.server.
  std::optional<std::string> stored_token = std::nullopt;
  // The notification service the notifier stands on; none: no notifier is installed.
  std::optional<platform::NotificationServiceInfo> notifications = std::nullopt;
  platform::InputInjection injection = {};
  // Set-up runs with these; none: the test runs it.
  std::optional<app::LaunchOptions> launch = std::nullopt;
  std::uint8_t ui_language = state::kEnglish;  // the program's language (an index of state/texts.h)
};

// Which frame of which window calls a command.
struct Caller {
  std::string label = "main";
  bool top_frame = true;
  bool ancestors_same_origin = true;
};

class AppHarness : public ::testing::Test {
 protected:
  // The App of the test, handlers installed (a fatal failure leaves it unset).
  void start(AppOptions options = {}) {
    auto context = config::build_app_context(config::PageTable(config::embedded_pages()));
    ASSERT_TRUE(context);
    auto capabilities = config::CapabilityStore::create(context->capabilities);
    ASSERT_TRUE(capabilities);
    auto init = state_init(folder, std::move(options.settings), std::move(options.managed));
    init.ui_language = options.ui_language;
    if (!options.keyring && hub_) options.keyring = platform::make_memory_keyring();
    if (options.keyring) init.secrets = platform::make_credential_store(options.keyring, app_paths(folder).config_dir);
    if (options.stored_token) {
      ASSERT_TRUE(init.secrets && init.settings.server);
      ASSERT_TRUE(init.secrets->secret_set(*init.settings.server, *options.stored_token));
    }
    if (hub_) {
      init.net = std::make_shared<net::NetConfig>(net::NetConfig{net::make_user_agent("1.1.12", "test"), {}, {}, {}, {}});
    }
    app = std::make_unique<app::App>(
        app::with_twins({loop, desktop, opener, dialogs, shortcuts, placement, std::move(options.injection)}, twins),
        std::move(*context), std::move(*capabilities), app_paths(folder), std::make_unique<state::State>(std::move(init)));
    ASSERT_TRUE(app->install_handlers());
    if (options.notifications) {
      notices = std::make_shared<platform::HeadlessNotifications>(*options.notifications);
      app->install_notifier(notices);
    }
    if (options.launch) {
      ASSERT_TRUE(app->setup_app(*options.launch));
    }
  }

  // The hub fixture, started on first use; a test that wants it asks before start().
  HubPeer& hub_peer() {
    if (!hub_) hub_ = std::make_unique<HubPeer>();
    return *hub_;
  }

  // Runs the main loop until `done` holds (bounded).
  template <typename F>
  bool pump_until(F&& done) {
    return varnisk::testing::pump_until(loop, std::forward<F>(done));
  }

  // What the page at `page` gets back for `command`, once answered: at once, or (an
  // asynchronous command) after the runtime and the main loop ran; "no answer" past the limit.
  Result<std::string> call(const std::string& command, const std::string& page, const std::string& args = "{}",
                           const Caller& caller = {}) {
    auto answer = std::make_shared<core::Guarded<std::optional<Result<std::string>>>>();
    desktop.start_command(
        caller.label, page, command, args, [answer](Result<std::string> reply) { answer->set(std::move(reply)); },
        caller.top_frame, caller.ancestors_same_origin);
    std::optional<Result<std::string>> got;
    if (!pump_until([&] { return (got = answer->copy()).has_value(); })) return fail("no answer");
    return std::move(*got);
  }

  // The App goes before the desktop, the loop and the peer it uses, and before the members of
  // a derived fixture (a log capture sees its last words).
  void TearDown() override { app.reset(); }

 private:
  std::unique_ptr<HubPeer> hub_;

 protected:
  TempFolder folder;
  platform::headless::HeadlessMainLoop loop;
  platform::headless::HeadlessDesktop desktop;
  platform::headless::HeadlessOpener opener;
  platform::headless::HeadlessDialogs dialogs;
  platform::headless::HeadlessShortcuts shortcuts;
  platform::headless::HeadlessWindowPlacement placement{desktop};
  app::DesktopTwins twins;
  std::shared_ptr<platform::HeadlessNotifications> notices;
  std::unique_ptr<app::App> app;
};

}  // namespace varnisk::testing
