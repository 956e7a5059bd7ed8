// The small shell commands and the desktop preferences, called as the
// dispatcher calls them: what each lets through, refuses, and changes.
#include <gtest/gtest.h>

#include "commands/prefs_commands.h"
#include "commands/shell_commands.h"
#include "core/clock.h"
#include "notify/desktop_toast_backend.h"
#include "platform/headless/headless_notifications.h"
#include "platform/headless/headless_services.h"
#include "session/session_slot.h"
#include "state/settings.h"
#include "support/seam_fakes.h"
#include "support/state_fixture.h"

namespace varnisk::commands {
namespace {

// Empty overrides are enough here: the context needs an indicator object, and no test below looks
// at the tray or taskbar.
struct Indicators final : notify::UnreadIndicators {
  void update_tray_tooltip(const std::string&) override {}
  void update_taskbar_overlay(std::uint32_t) override {}
};

// GoogleTest builds a new fixture for each test, so the recorded lists start empty and no test
// sees another's windows or toasts.
class ShellCommands : public ::testing::Test {
 protected:
  // Both hooks record their argument and report success, so a failed status in a test comes from
  // the command itself, and an entry in a list proves the call got past its checks.
  ShellCommands() {
    windows.on_open_external_url = [this](const std::string& url) {
      opened.push_back(url);
      return Status{};
    };
    windows.on_close_window = [this](const std::string& label) {
      closed.push_back(label);
      return Status{};
    };
  }
  // Kept out of the constructor so that a test can first see the commands run without a notifier.
  // The backend shares the fixture's service, which is how shown() sees the toasts.
  void install_toasts() {
    notices.notifier.set(std::make_shared<notify::Notifier>(
        std::make_shared<notify::DesktopToastBackend>(service, nullptr), core::system_clock()));
  }

  // Declaration order matters: members are built top to bottom and destroyed in reverse, so the
  // folder must come before the state kept in it, and the state before what is built on it.
  varnisk::testing::TempFolder folder;
  std::unique_ptr<state::State> state = varnisk::testing::make_state(folder);
  notify::NotificationCenter notices{*state};
  Indicators indicators;
  shell::ShellState records;
  varnisk::testing::FakeAppWindows windows;
  varnisk::testing::FakeProgramPlaces places;
  varnisk::testing::FakeFileActions files;
  platform::headless::HeadlessIdleTime idle;
  ShellCommandContext context{*state, notices, indicators, records, windows, places, files, idle};
  std::shared_ptr<platform::HeadlessNotifications> service = std::make_shared<platform::HeadlessNotifications>();
  std::vector<std::string> opened;
  std::vector<std::string> closed;
};

TEST_F(ShellCommands, OpenExternalTakesWebAndMeetingLinksOnly) {
  // Each pair is a link and its expected error; an empty error means the link is accepted.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  https://meet.example/j/1  ", ""},
      {"zoommtg://zoom.us/join?confno=1", ""},
      {"https://user@meet.example/", "unsupported url"},
      {"file:///etc/passwd", "unsupported url"},
      {"javascript:alert(1)", "unsupported url"},
  };
  for (const auto& [url, error] : cases) {
    auto status = open_external(context, url);
    EXPECT_EQ(status ? std::string() : status.error(), error) << url;
  }
  // The first link arrives without its surrounding spaces, and the three refused ones never
  // reached the window hook.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://meet.example/j/1", "zoommtg://zoom.us/join?confno=1"}));
  EXPECT_FALSE(open_external(context, "not a url"));
}

TEST_F(ShellCommands, CloseWindowLeavesTheMainWindowAlone) {
  auto main = close_window(context, "main");
  ASSERT_FALSE(main);
  EXPECT_EQ(main.error(), "main window");
  EXPECT_TRUE(close_window(context, "w3"));
  // The single entry shows that "main" was turned away before any window was asked to close.
  EXPECT_EQ(closed, std::vector<std::string>{"w3"});
}

TEST_F(ShellCommands, NotifyShowsOnlyWhileTheStreamIsDown) {
  EXPECT_EQ(notify_page(context, "t", "b").error(), "unavailable");
  install_toasts();
  state->conn_state.set(state::ConnState::connected);
  // While connected the call still succeeds; it just shows nothing, so a page can't take success
  // as proof of a toast.
  EXPECT_TRUE(notify_page(context, "t", "b"));
  EXPECT_TRUE(service->shown().empty());

  state->conn_state.set(state::ConnState::offline);
  // Both texts are over their limits: 300 characters of title are cut to 200, and 1500 of body to
  // 1000.
  const std::string title(300, 'a');
  ASSERT_TRUE(notify_page(context, title, std::string(1500, 'b')));
  ASSERT_EQ(service->shown().size(), 1u);
  EXPECT_EQ(service->shown()[0].summary, std::string(200, 'a'));
  EXPECT_EQ(service->shown()[0].body.size(), 1000u);
  const auto history = notices.history.copy();
  // One entry after three calls: neither the unavailable call nor the one made while connected
  // left a trace in the history.
  ASSERT_EQ(history.size(), 1u);
  // The key is built from the start of the title, not the body, so titles that agree in their
  // first 40 characters get the same key.
  EXPECT_EQ(history[0].notification.key, "web:" + std::string(40, 'a'));
}

TEST_F(ShellCommands, OfficeFolderIsCheckedAndCut) {
  // One character over the limit; the 64-character id further down is the longest accepted.
  EXPECT_EQ(set_office_folder(context, std::string(65, 'a'), std::nullopt).error(), "invalid");
  EXPECT_EQ(set_office_folder(context, std::string("../x"), std::nullopt).error(), "invalid");
  // The "g" is what fails here: hex digits in either case and hyphens pass, as "AB-12" shows
  // below.
  EXPECT_EQ(set_office_folder(context, std::string("ab-12g"), std::nullopt).error(), "invalid");
  ASSERT_TRUE(set_office_folder(context, std::string(), std::nullopt));  // an empty id is kept
  // The stored id is optional, and an empty optional would not equal an empty string, so this
  // tells "kept as empty" from "cleared".
  EXPECT_EQ(state->settings.with([](const state::Settings& s) { return s.office.folder_id; }), std::string());
  std::string accented;
  // Two bytes per character in UTF-8, so 600 bytes in all. A cut at 255 bytes would split a
  // character in half; the command has to count characters.
  for (int i = 0; i < 300; ++i) accented += "ç";
  ASSERT_TRUE(set_office_folder(context, std::string("AB-12"), accented));
  EXPECT_EQ(state->settings.with([](const state::Settings& s) { return s.office.folder_name; }),
            accented.substr(0, 510));  // 255 characters of two bytes each
  ASSERT_TRUE(set_office_folder(context, std::string(64, 'f'), std::string(300, 'n')));
  auto office = state->settings.with([](const state::Settings& s) { return s.office; });
  EXPECT_EQ(office.folder_id, std::string(64, 'f'));
  EXPECT_EQ(office.folder_name, std::string(255, 'n'));
  // Passing no values clears both fields, unlike the empty id above, which is stored.
  ASSERT_TRUE(set_office_folder(context, std::nullopt, std::nullopt));
  office = state->settings.with([](const state::Settings& s) { return s.office; });
  EXPECT_FALSE(office.folder_id);
  EXPECT_FALSE(office.folder_name);
  // Stored: the settings file holds the change.
  EXPECT_TRUE(std::filesystem::exists(folder / "config" / "settings.json"));
}

TEST(DesktopPrefs, ReadsWhatIsGivenAndRefusesWrongTypes) {
  struct Case {
    const char* json;
    std::optional<PrefsInput> expected;  // none: refused
  };
  PrefsInput saver;
  saver.memory_saver = true;
  PrefsInput limits;
  // The reader hands both numbers on unchanged. Zero is a given value, distinct from an absent
  // one, and the upper cap is applied later, by set_desktop_prefs.
  limits.sync_up_kbps = 2000000;
  limits.sync_down_kbps = 0;
  PrefsInput switches;
  // The optional must hold a value before its fields are set through the arrow.
  switches.notifications = state::NotifPrefs{};
  switches.notifications->enabled = false;
  // Only the chat entry is expected, although the JSON also carries "games": true.
  switches.notifications->modules = {{"chat", false}};
  switches.notifications->sound = true;
  // A null counts as not given, while one value of the wrong type or a negative rate refuses the
  // whole input.
  const Case cases[] = {
      {"{}", PrefsInput{}},
      {R"({"memory_saver": null, "autostart": null})", PrefsInput{}},
      {R"({"memory_saver": true})", saver},
      {R"({"sync_up_kbps": 2000000, "sync_down_kbps": 0})", limits},
      {R"({"notifications": {"enabled": false, "modules": {"chat": false, "games": true}, "sound": true}})",
       switches},
      {R"({"memory_saver": "yes"})", std::nullopt},
      {R"({"sync_up_kbps": -1})", std::nullopt},
      {R"({"notifications": []})", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const auto& c : cases) {
    auto input = read_prefs_input(core::Json::parse(c.json));
    // A refusal becomes an empty optional, so one comparison covers both outcomes; the error text
    // is not checked.
    EXPECT_EQ(input ? std::optional<PrefsInput>(*input) : std::nullopt, c.expected) << c.json;
  }
}

TEST(DesktopPrefs, ChangesOnlyWhatIsGivenAndLeavesThePolicysAutostart) {
  varnisk::testing::TempFolder folder;
  state::Managed managed;
  // The round without a policy must run first: managed lives outside the loop, so once its
  // autostart is set it stays set.
  for (const bool policy : {false, true}) {
    if (policy) managed.autostart = false;
    auto state = varnisk::testing::make_state(folder, {}, managed);
    session::SessionSlot slot;
    std::vector<bool> autostart;
    int sync_restarts = 0;
    varnisk::testing::FakeStartAtSignIn autostart_seam;
    autostart_seam.on_set = [&](bool on) { autostart.push_back(on); };
    varnisk::testing::FakeSyncControl sync;
    sync.on_restart = [&] { ++sync_restarts; };
    PrefsContext context{*state, slot, autostart_seam, sync};
    PrefsInput input;
    input.autostart = true;
    input.sync_up_kbps = 5000000;
    ASSERT_TRUE(set_desktop_prefs(context, input));
    const auto settings = state->settings.copy();
    // The requested 5000000 is lowered to the cap rather than refused.
    EXPECT_EQ(settings.sync.up_kbps, kMaxSyncKbps);
    EXPECT_EQ(settings.memory_saver, state::Settings{}.memory_saver);
    // Under the policy the sign-in seam is not called at all, yet the command succeeds and the
    // sync limit from the same input still applies.
    EXPECT_EQ(autostart, policy ? std::vector<bool>{} : std::vector<bool>{true});
    EXPECT_EQ(sync_restarts, 1);
  }
}

// A save that cannot be written (here the settings folder is a file; a full disk fails
// the same way) is the page's error, not a quiet null; the values hold for this run.
TEST(DesktopPrefs, AFailedSaveIsThePagesError) {
  varnisk::testing::TempFolder folder;
  auto state = varnisk::testing::make_state(folder);
  // The state is made first, while the folder is still usable. The directory then has to go before
  // a plain file can take its name, after which settings.json can't be created beneath it.
  std::filesystem::remove_all(folder / "config");
  varnisk::testing::TempFolder::write(folder / "config", "not a folder");
  session::SessionSlot slot;
  int sync_restarts = 0;
  varnisk::testing::FakeStartAtSignIn autostart;
  varnisk::testing::FakeSyncControl sync;
  sync.on_restart = [&] { ++sync_restarts; };
  // The context is built over locals of this test, so they are declared before it and outlive the
  // dispatcher that uses it.
  auto context = std::make_shared<PrefsContext>(PrefsContext{*state, slot, autostart, sync});
  core::AsyncRuntime runtime{1, 1};
  Dispatcher dispatcher{runtime};
  register_prefs_commands(dispatcher, context);
  std::optional<Answer> answer;
  Invocation invocation{"set_desktop_prefs", core::Json{{"prefs", {{"memory_saver", true}}}}, "main",
                        "https://hub.example/",
                        [&](Answer a) { answer = std::move(a); }};
  // True here says only that the command was taken; its failure arrives through the answer
  // callback, which has already run when this returns.
  ASSERT_TRUE(dispatcher.invoke_handler(std::move(invocation)));
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->ok());
  // Only the prefix is fixed; what follows it is left open and printed if the check fails.
  EXPECT_TRUE(answer->error().starts_with("settings not saved: ")) << answer->error();
  EXPECT_TRUE(state->settings.copy().memory_saver);
  // The restart happens despite the failed save, and though the input names no sync limit.
  EXPECT_EQ(sync_restarts, 1);
}

}  // namespace
}  // namespace varnisk::commands
