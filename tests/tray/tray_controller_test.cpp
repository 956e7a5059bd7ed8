/*
 * Drives the tray controller with a headless tray, a manual clock and fakes in place of the rest
 * of the program. The fakes append a short text to one list when they are called, so a test
 * compares that list with the actions it expects. Label changes are queued on the main loop and
 * show up once the loop is drained; time passes only when a test advances the clock. A test
 * chooses policy, settings and fake answers first, then creates the icon, acts, drains and checks.
 */
#include "tray/tray_controller.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/headless/headless_main_loop.h"
#include "platform/headless/headless_tray.h"
#include "state/texts.h"
#include "support/english_text.h"
#include "support/seam_fakes.h"
#include "support/state_fixture.h"
#include "tray/unread_badge.h"

namespace varnisk::tray {
namespace {

// Starts from a default policy and lets the callable change it, so a test names just the field it
// is about.
template <typename F>
state::Managed managed(F set) {
  state::Managed policy;
  set(policy);
  return policy;
}

using namespace std::chrono_literals;

using testing::en;

core::RgbaImage plain_icon(std::uint32_t side, std::uint8_t shade) {
  // RGBA takes four bytes a pixel, so a side of 16 gives 1024 bytes. The shade fills the alpha
  // byte too, which makes shade 0 fully transparent. The cast keeps the product from being
  // computed in 32 bits.
  return {side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side * 4, shade)};
}

// The sync's statuses with these pairs' states and waiting items.
sync::SyncStatusList pairs(const std::vector<PairStatus>& pairs) {
  sync::SyncStatusList list;
  for (const auto& pair : pairs) {
    sync::SyncPairStatus status;
    status.state = pair.state;
    status.runtime.pending = pair.pending;
    list.pairs.push_back(status);
  }
  return list;
}

// The hooks set up below capture this rig's address, so it has to stay where it was constructed.
struct TrayRig {
  explicit TrayRig(state::Settings settings = {}, state::Managed managed = {})
      : state(testing::make_state(temp, std::move(settings), std::move(managed))), loop(clock) {}

  TrayController& controller() {
    // Built on first use and then kept, so a test can still change the fakes and flags before its
    // first call, and the hooks are installed once.
    if (!tray_controller) {
      main_window.on_show = [this] { done.push_back("show"); };
      main_window.on_navigate = [this](const std::string& path) { done.push_back("navigate " + path); };
      windows.on_route_app_link = [this](const std::string& link) { done.push_back("link " + link); };
      files.on_pick_and_open = [this] { done.push_back("pick"); };
      files.on_save_local_copy = [this] { done.push_back("save copy"); };
      sync.on_restart = [this] { done.push_back("sync restart"); };
      places.on_reveal_sync_folder = [this] {
        done.push_back("sync folder");
        return Status{};
      };
      places.on_open_about = [this] { done.push_back("about"); };
      places.on_reveal_log_folder = [this] {
        done.push_back("logs");
        return Status{};
      };
      // These two hooks share one flag, so switching autostart on through the menu is visible to
      // the next relabel, as with a real setting.
      autostart_seam.on_enabled = [this] { return autostart; };
      autostart_seam.on_set = [this](bool on) {
        done.push_back(on ? "autostart on" : "autostart off");
        autostart = on;
      };
      accounts.on_add_account = [this] { done.push_back("add account"); };
      accounts.on_switch_account = [this](const std::string& server) { done.push_back("switch " + server); };
      updates.on_start_check = [this] { done.push_back("check"); };
      updates.on_start_install = [this] { done.push_back("install"); };
      quit_loop.on_quit = [this](int) { done.push_back("quit"); };
      session_status.on_session_running = [this] { return session; };
      // The controller gets the recording loop, so that a quit ends up in the list of actions.
      tray_controller = std::make_unique<TrayController>(*state, tray, quit_loop);
      tray_controller->connect({main_window, windows, places, autostart_seam, sync, files, accounts, updates,
                                session_status, announced});
    }
    return *tray_controller;
  }
  void create(std::optional<core::RgbaImage> icon = std::nullopt) {
    // A failed ASSERT leaves this helper but not the test that called it, which then continues.
    ASSERT_TRUE(controller().create(std::move(icon)));
    loop.drain();
  }
  // A missing item yields a text that matches no expected label, instead of a null dereference.
  std::string label(const std::string& id) const { return tray.item(id) ? tray.item(id)->label : "<none>"; }
  // False also for an item that does not exist, so a check for "not enabled" does not prove the
  // item is there.
  bool enabled(const std::string& id) const { return tray.item(id) && tray.item(id)->enabled; }

  // Declared in order of need: state is built from temp and loop from clock. The controller refers
  // to the members above it and comes last, so it is destroyed first.
  testing::TempFolder temp;
  std::unique_ptr<state::State> state;
  core::ManualClock clock;
  platform::headless::HeadlessMainLoop loop;
  platform::headless::HeadlessTray tray;
  bool session = false;
  bool autostart = false;
  // Goes to connect() with the other parts, so a test sets it before the first use of
  // controller().
  bool announced = false;  // whoever changes the inputs calls inputs_changed()
  std::vector<std::string> done;
  testing::FakeMainWindow main_window;
  testing::FakeRunningSession session_status;
  testing::FakeAppWindows windows;
  testing::FakeProgramPlaces places;
  testing::FakeStartAtSignIn autostart_seam;
  testing::FakeSyncControl sync;  // the pairs' statuses in `sync.answer`
  testing::FakeFileActions files;
  testing::FakeAccountSwitch accounts;
  testing::FakeUpdateControl updates;
  testing::QuitRecordingLoop quit_loop{loop};
  std::unique_ptr<TrayController> tray_controller;
};

state::Settings three_accounts() {
  state::Settings settings;
  // The current server is the second in the list, and positions count from 0, so its menu item is
  // "account:1".
  settings.server = "https://b.example";
  settings.accounts = {{"https://a.example", {}, {}, {}}, {"https://b.example", {}, {}, {}},
                       {"https://c.example", {}, {}, {}}};
  return settings;
}

TEST(TrayController, BuildsTheIconWithItsMenuAndTooltip) {
  TrayRig rig(three_accounts());
  const auto icon = plain_icon(16, 90);
  rig.create(icon);
  EXPECT_EQ(rig.tray.id(), "main-tray");
  EXPECT_EQ(rig.tray.tooltip(), "Varnisk Hub");
  EXPECT_EQ(rig.tray.icon(), icon);
  EXPECT_EQ(rig.label("status"), en("signed_out"));
  EXPECT_EQ(rig.label("sync_status"), en("sync_none"));
  EXPECT_FALSE(rig.enabled("sync_toggle"));  // no pair yet
  // Position 1 is the account whose server matches the one in the settings.
  EXPECT_TRUE(rig.tray.item("account:1")->checked);
  rig.tray.activate();
  EXPECT_EQ(rig.done, (std::vector<std::string>{"show"}));
}

TEST(TrayController, RelabelsFromAnyThreadWithoutWaitingForTheMainThread) {
  TrayRig rig;
  rig.create();
  rig.session = true;
  rig.state->conn_state.set(state::ConnState::connected);
  // The waiting items are added up across the pairs, 4 + 3 = 7, and the idle pair counts as well.
  rig.sync.answer = pairs({{"syncing", 4}, {"idle", 3}});
  // The main loop is not running: a caller that waited for it would never return.
  auto other = std::async(std::launch::async, [&] { rig.controller().update_tray(); });
  ASSERT_EQ(other.wait_for(10s), std::future_status::ready);
  // The call has returned, yet the label is the old one: the change is waiting in the loop's
  // queue.
  EXPECT_EQ(rig.label("status"), en("signed_out"));  // not applied before the loop runs
  rig.loop.drain();
  EXPECT_EQ(rig.label("status"), en("connected"));
  EXPECT_EQ(rig.label("sync_status"), "Syncing: 7 items");
  EXPECT_TRUE(rig.enabled("sync_toggle"));
}

// The loop's first relabel comes at its 5 s tick: a state set meanwhile shows then.
void start_and_pass_the_first_tick(TrayRig& rig) {
  rig.create();
  rig.controller().start_refresh_loop();
  rig.session = true;
  rig.state->conn_state.set(state::ConnState::offline);
  // One millisecond short of the tick, so the old label has to remain; the next advance completes
  // the 5000 ms.
  rig.clock.advance(4999ms);
  rig.loop.drain();
  EXPECT_EQ(rig.label("status"), en("signed_out"));
  rig.clock.advance(1ms);
  // Drained twice, so that work queued while the first drain runs is carried out too.
  rig.loop.drain();
  rig.loop.drain();
  EXPECT_EQ(rig.label("status"), en("offline"));
}

TEST(TrayController, RelabelsEveryFiveSecondsOnTheInjectedClock) {
  TrayRig rig;
  start_and_pass_the_first_tick(rig);
  // Nothing is announced here, and the rig says so by default, so the tick has to pick up the
  // change by itself.
  rig.state->conn_state.set(state::ConnState::connected);
  rig.clock.advance(5s);
  rig.loop.drain();
  rig.loop.drain();
  EXPECT_EQ(rig.label("status"), en("connected"));
}

TEST(TrayController, AnnouncedChangesRelabelAtTheNextTickAndIdleTicksWakeNothing) {
  TrayRig rig;
  // Set before the helper makes the first call to controller(), which passes the flag on.
  rig.announced = true;
  start_and_pass_the_first_tick(rig);  // as it always did

  rig.clock.advance(60s);  // twelve ticks with nothing announced: the loop has nothing to run
  // The count of work run by the loop is the point here: an unneeded relabel would make it more
  // than 0.
  EXPECT_EQ(rig.loop.drain(), 0u);

  rig.clock.advance(2s);  // at 67 s
  rig.state->conn_state.set(state::ConnState::connected);
  rig.sync.answer = pairs({{"syncing", 2}});
  rig.controller().inputs_changed();
  rig.controller().inputs_changed();  // one tick for both
  rig.loop.drain();
  EXPECT_EQ(rig.label("status"), en("offline"));  // not at once: at the 70 s tick
  // From 67 s this leads to 69.999 s, still short of the tick; the following millisecond reaches
  // 70 s.
  rig.clock.advance(2999ms);
  rig.loop.drain();
  EXPECT_EQ(rig.label("status"), en("offline"));
  rig.clock.advance(1ms);
  rig.loop.drain();
  rig.loop.drain();
  EXPECT_EQ(rig.label("status"), en("connected"));
  EXPECT_EQ(rig.label("sync_status"), "Syncing: 2 items");
  EXPECT_TRUE(rig.enabled("sync_toggle"));

  // The announcement was used up by the tick at 70 s, so the minute after it is quiet again.
  rig.clock.advance(60s);
  EXPECT_EQ(rig.loop.drain(), 0u);
}

TEST(TrayController, PolicyWithoutSyncKeepsTheToggleOff) {
  TrayRig rig({}, managed([](state::Managed& m) { m.disable_sync = true; }));
  // A pair exists, so the policy is the one reason left for the item to be off.
  rig.sync.answer = pairs({{"idle", 0}});
  rig.create();
  EXPECT_FALSE(rig.enabled("sync_toggle"));
  // A relabel works out the enabled flag anew, and must not switch the item on because of the
  // pair.
  rig.controller().update_tray();
  rig.loop.drain();
  EXPECT_FALSE(rig.enabled("sync_toggle"));
  EXPECT_FALSE(rig.tray.click("sync_toggle"));
  rig.controller().on_menu_event("sync_toggle");  // a pick that slips through changes nothing
  EXPECT_FALSE(rig.state->settings.copy().sync.paused);
  EXPECT_TRUE(rig.done.empty());
}

TEST(TrayController, SyncToggleStoresThePauseAndRelabels) {
  TrayRig rig;
  rig.sync.answer = pairs({{"idle", 0}});
  rig.create();
  EXPECT_EQ(rig.label("sync_toggle"), en("sync_pause"));
  ASSERT_TRUE(rig.tray.click("sync_toggle"));
  EXPECT_TRUE(rig.state->settings.copy().sync.paused);
  // Reads the settings file itself, since the copy in memory would look the same if nothing had
  // been saved.
  EXPECT_NE(testing::TempFolder::read(rig.state->settings_path).find("\"paused\": true"), std::string::npos);
  EXPECT_EQ(rig.done, (std::vector<std::string>{"sync restart"}));
  // The setting changes during the click, but the new label waits for the loop.
  rig.loop.drain();
  EXPECT_EQ(rig.label("sync_toggle"), en("sync_resume"));
  ASSERT_TRUE(rig.tray.click("sync_toggle"));
  EXPECT_FALSE(rig.state->settings.copy().sync.paused);
}

TEST(TrayController, ItemsRunTheirActions) {
  TrayRig rig(three_accounts());
  rig.create();
  // The events go directly to the controller, so the tray's own test for an enabled item plays no
  // part. The account cases show how a position is read: "+2" counts as 2, while "2a" and a
  // position past the end do nothing.
  struct Case {
    std::string id;
    std::vector<std::string> done;
  } cases[] = {
      {"show", {"show"}},
      {"compose", {"link zevuzovivu://mail/compose"}},
      {"chat", {"link zevuzovivu://chat"}},
      {"calendar", {"link zevuzovivu://calendar"}},
      {"open_file", {"pick"}},
      {"save_local_copy", {"save copy"}},
      {"sync_status", {"navigate /settings/desktop"}},
      {"desktop_settings", {"navigate /settings/desktop"}},
      {"sync_open", {"sync folder"}},
      {"add_account", {"add account"}},
      {"check_update", {"check"}},
      {"about", {"about"}},
      {"logs", {"logs"}},
      {"quit", {"quit"}},
      {"account:0", {"switch https://a.example"}},
      {"account:+2", {"switch https://c.example"}},
      {"account:3", {}},  // three accounts: positions 0 to 2
      {"account:2a", {}},
      {"status", {}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    // Without this the actions of earlier cases would be compared too.
    rig.done.clear();
    rig.controller().on_menu_event(c.id);
    EXPECT_EQ(rig.done, c.done) << c.id;
  }
}

TEST(TrayController, AutostartFollowsThePolicy) {
  {
    TrayRig rig;
    rig.create();
    // The click reaches the fake, which flips the rig's flag; the check mark follows after the
    // drain.
    ASSERT_TRUE(rig.tray.click("autostart"));
    EXPECT_EQ(rig.done, (std::vector<std::string>{"autostart on"}));
    rig.loop.drain();
    EXPECT_TRUE(rig.tray.item("autostart")->checked);
  }
  {
    TrayRig rig({}, managed([](state::Managed& m) { m.autostart = false; }));
    rig.autostart = true;
    rig.create();
    EXPECT_FALSE(rig.tray.click("autostart"));
    rig.controller().on_menu_event("autostart");
    EXPECT_TRUE(rig.done.empty());
    // The mark shows the actual state, which is on, and not the policy's value, which is off.
    EXPECT_TRUE(rig.tray.item("autostart")->checked);
  }
}

TEST(TrayController, FileItemsFollowThePolicy) {
  TrayRig rig({}, managed([](state::Managed& m) { m.disable_file_open = true; }));
  rig.create();
  for (const char* id : {"open_file", "save_local_copy"}) {
    // Both ways in are tried: the click is refused by the tray item, and the event sent directly
    // is refused by the controller.
    EXPECT_FALSE(rig.tray.click(id));
    rig.controller().on_menu_event(id);
  }
  EXPECT_TRUE(rig.done.empty());
}

TEST(TrayController, UnreadMarkOnTheBrandOrTheProgramIcon) {
  TrayRig rig;
  const auto own = plain_icon(16, 0);
  rig.create(own);
  rig.controller().show_unread_mark(3);
  // The mark is drawn from the icon alone, without the number, so 3 and 5 unread differ only
  // through the icon underneath.
  EXPECT_EQ(rig.tray.icon(), draw_unread_badge(own));
  rig.controller().show_unread_mark(0);
  // A count of 0 restores the plain icon, so the unmarked picture has to be kept.
  EXPECT_EQ(rig.tray.icon(), own);
  const auto brand = plain_icon(32, 200);
  rig.state->brand_icon.set(brand);
  rig.controller().show_unread_mark(5);
  // Once a brand icon is set, the mark goes on that one and no longer on the icon given at
  // creation.
  EXPECT_EQ(rig.tray.icon(), draw_unread_badge(brand));

  TrayRig bare;
  bare.create();
  bare.controller().show_unread_mark(2);
  EXPECT_FALSE(bare.tray.icon());
  // With no icon to draw on, the tray is not touched at all, not even with an empty picture.
  EXPECT_EQ(bare.tray.icons_set(), 0);
}

TEST(TrayController, RebuildKeepsTheNewestLabelsAndTheUpdaterItems) {
  TrayRig rig(three_accounts());
  rig.create();
  rig.updates.labels = {"Checking…", false, "Install the update", false};
  rig.controller().update_items_changed();
  rig.loop.drain();
  EXPECT_EQ(rig.label("check_update"), "Checking…");
  // The menu was built for three accounts, so a fourth needs a rebuild and not just new labels.
  rig.state->settings.with([](state::Settings& s) { s.accounts.push_back({"https://d.example", {}, {}, {}}); });
  rig.state->conn_state.set(state::ConnState::connected);
  rig.controller().refresh_tray();
  rig.loop.drain();
  EXPECT_NE(rig.tray.item("account:3"), nullptr);
  // The updater did not announce its text again, so the rebuilt menu must have taken over the
  // current one.
  EXPECT_EQ(rig.label("check_update"), "Checking…");
  EXPECT_EQ(rig.label("status"), en("connected"));
}

}  // namespace
}  // namespace varnisk::tray
