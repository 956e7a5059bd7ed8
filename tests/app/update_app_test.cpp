// Self-update in the running program: the about page's check reaches the about
// window as "varnisk://update" events and shows its dialog through the desktop;
// the tray's two update items follow the updater's labels and start its tasks.
#include <gtest/gtest.h>

#include "support/app_harness.h"

namespace varnisk::app {
namespace {

class UpdateApp : public varnisk::testing::AppHarness {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start({.launch = LaunchOptions{}}));
    loop.drain();
  }

  std::string text(std::string_view key) const {
    return std::string(state::localized_text(app->state().ui_language, key));
  }

  // Drains the main loop until a dialog is shown (bounded).
  bool dialog_shown() { return pump_until([&] { return !dialogs.messages().empty(); }); }

  std::vector<std::string> update_events(const std::string& target) const {
    std::vector<std::string> payloads;
    for (const auto& e : desktop.events()) {
      if (e.event != "varnisk://update") continue;
      EXPECT_EQ(e.target, target);
      payloads.push_back(e.payload);
    }
    return payloads;
  }
};

TEST_F(UpdateApp, AboutPageCheckEmitsStatusesToTheAboutWindowAndShowsTheDialog) {
  // No server yet: the check fails at once with no_server.
  desktop.call_command("about", "varnisk://localhost/about.html", "check_update");
  ASSERT_TRUE(dialog_shown());
  EXPECT_EQ(update_events("about"),
            (std::vector<std::string>{R"({"phase":"checking"})", R"({"phase":"failed","reason":"no_server"})"}));
  const auto& box = dialogs.messages().back();
  EXPECT_EQ(box.parent_label, "about");
  EXPECT_TRUE(box.warning);
  EXPECT_FALSE(box.cancel_label);
  EXPECT_EQ(box.ok_label, text("upd_ok"));
}

TEST_F(UpdateApp, TheTraysUpdateItemsFollowTheUpdaterAndStartItsTasks) {
  auto& tray = twins.tray;
  ASSERT_TRUE(tray.item("check_update"));
  EXPECT_EQ(tray.item("check_update")->label, text("check_update"));
  EXPECT_TRUE(tray.item("check_update")->enabled);
  EXPECT_FALSE(tray.item("install_update")->enabled);  // nothing pending

  // A download in progress relabels both items, also across a rebuilt menu.
  app->updater().set_update_status(state::update_phase::Downloading{42});
  loop.drain();
  auto progress = text("upd_downloading_pct");
  state::replace_all(progress, "{n}", "42");
  EXPECT_EQ(tray.item("install_update")->label, progress);
  EXPECT_FALSE(tray.item("install_update")->enabled);
  EXPECT_FALSE(tray.item("check_update")->enabled);
  app->tray().refresh_tray();
  loop.drain();
  EXPECT_EQ(tray.item("install_update")->label, progress);
  EXPECT_FALSE(tray.click("check_update"));

  // Back to idle, the tray's check runs the updater's check: its dialog has no owner.
  app->updater().set_update_status(state::update_phase::Idle{});
  loop.drain();
  ASSERT_TRUE(tray.click("check_update"));
  ASSERT_TRUE(dialog_shown());
  EXPECT_EQ(dialogs.messages().back().parent_label, std::nullopt);
  EXPECT_EQ(dialogs.messages().back().title, text("upd_failed"));
  EXPECT_TRUE(tray.item("check_update")->enabled);
}

// A restart replaces the process image, so nothing runs the tray's destructor: the
// icon and its files go first. When the new program cannot start, this one goes on.
TEST_F(UpdateApp, ARestartTakesTheTrayIconAlongAndAFailedOneBringsItBack) {
  auto& tray = twins.tray;
  ASSERT_TRUE(tray.exists());
  app->prepare_restart();
  EXPECT_FALSE(tray.exists());
  app->resume_after_failed_restart();
  loop.drain();
  ASSERT_TRUE(tray.exists());
  ASSERT_TRUE(tray.item("check_update"));
  EXPECT_EQ(tray.tooltip(), "Varnisk Hub");
}

}  // namespace
}  // namespace varnisk::app
