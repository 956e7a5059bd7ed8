// The program's desktop parts on the headless backend: the tray built at set-up
// and its items, the brand a server page reports, start at sign-in under the
// policy, and the small shell commands pages call.
#include <gtest/gtest.h>

#include "core/base64.h"
#include "state/brand_cache.h"
#include "support/app_harness.h"
#include "support/log_capture.h"
#include "support/png_files.h"

namespace varnisk::app {
namespace {

// No slash at the end: the tests append routes such as /chat directly.
constexpr const char* kServer = "https://hub.example";
// Commands are admitted by the calling page's origin, so each call below names either this page or
// one of the server's.
constexpr const char* kLocalPage = "varnisk://localhost/index.html";

// Adds short names for the headless parts, which the tests both steer (an idle time, a failure, a
// dialog's answer) and read back.
class AppDesktop : public varnisk::testing::AppHarness {
 protected:
  // Hides the base class's start, so a test gives only settings and policy and leaves the other
  // options at their defaults.
  void start(state::Settings settings = {}, state::Managed managed = {}) {
    varnisk::testing::AppHarness::start({.settings = std::move(settings), .managed = std::move(managed)});
  }

  static state::Settings with_server() {
    state::Settings settings;
    settings.server = kServer;
    return settings;
  }

  // References, not copies: they show what the program does to the harness's own objects, and an
  // assignment to one replaces the state of the object itself.
  platform::headless::HeadlessTray& tray = twins.tray;
  platform::headless::HeadlessAutostart& autostart = twins.autostart;
  platform::headless::HeadlessIdleTime& idle = twins.idle;
  platform::headless::HeadlessFileManager& files = twins.files;
  platform::headless::HeadlessWindowIcons& icons = twins.icons;
  platform::headless::HeadlessFileChooser& chooser = twins.file_chooser;
};

TEST_F(AppDesktop, SetUpShowsTheTrayWithTheProgramsOwnIcon) {
  start();
  ASSERT_TRUE(app->setup_app({}));
  loop.drain();
  ASSERT_TRUE(tray.exists());
  EXPECT_EQ(tray.id(), "main-tray");
  EXPECT_EQ(tray.tooltip(), "Varnisk Hub");
  ASSERT_TRUE(icons.default_icon);
  EXPECT_EQ(icons.default_icon->width, 144u);
  ASSERT_TRUE(tray.icon());
  // The tray and the windows start from the same picture, not merely from one of the same size.
  EXPECT_EQ(*tray.icon(), *icons.default_icon);
  ASSERT_TRUE(tray.item("status"));
}

TEST_F(AppDesktop, TheServersBrandReachesWindowTrayAndCache) {
  start(with_server());
  ASSERT_TRUE(app->setup_app({}));
  const auto logo = varnisk::testing::brand_test_file("logo-16x16.png");
  // The page sends the picture as a data URL, while the cache is expected to hold the decoded PNG
  // bytes, which is why the raw logo is kept for the comparison further down.
  const std::string icon = "data:image/png;base64," + core::base64_encode(std::string(logo.begin(), logo.end()));
  const std::string args = core::Json{{"name", "Acme"}, {"custom", true}, {"icon", icon}}.dump();

  auto answer = call("set_brand", std::string(kServer) + "/chat", args);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(app->state().brand_title.copy(), "Acme");
  // The brand report also marks the server's web application as ready.
  EXPECT_TRUE(app->state().web_app_ready.load());
  EXPECT_EQ(tray.tooltip(), "Acme");
  ASSERT_TRUE(tray.icon());
  EXPECT_EQ(tray.icon()->width, 16u);
  ASSERT_TRUE(icons.window_icons.count("main"));
  ASSERT_TRUE(icons.window_icons["main"]);
  EXPECT_EQ(icons.window_icons["main"]->width, 16u);
  const auto cache = state::brand_folder(app->state().data_dir);
  // The entry is filed under a key made from the server's address, so the lookup must use the same
  // server as the settings.
  EXPECT_EQ(state::deserialize_cached_brand(cache, state::brand_key(kServer)),
            (state::CachedBrand{"Acme", true, logo}));

  // The next start shows the cached brand before the server answers.
  loop.drain();
  // The desktop and the tray belong to the harness and outlive the program. The old main window is
  // removed by hand so that the second set-up begins without one.
  app.reset();
  ASSERT_TRUE(desktop.destroy("main"));
  platform::headless::HeadlessTray next_tray;
  // A blank tray takes the place of the used one. No set_brand call follows, so the name Acme seen
  // after the second start can only come from the cache.
  tray = std::move(next_tray);
  start(with_server());
  ASSERT_TRUE(app->setup_app({}));
  loop.drain();
  EXPECT_EQ(app->state().brand_title.copy(), "Acme");
  EXPECT_EQ(tray.tooltip(), "Acme");
}

TEST_F(AppDesktop, ALogoOutsideTheRulesKeepsTheProgramsIcon) {
  start(with_server());
  ASSERT_TRUE(app->setup_app({}));
  loop.drain();
  // Taken before the call, to prove afterwards that the tray icon did not change.
  const auto before = tray.icon();
  const auto logo = varnisk::testing::brand_test_file("logo-600x600.png");
  const std::string args =
      core::Json{{"name", "Acme"}, {"custom", true}, {"icon", core::base64_encode(std::string(logo.begin(), logo.end()))}}
          .dump();
  // The command succeeds although the 600x600 logo is not used: the name is taken over, and only
  // the icon is left out.
  ASSERT_TRUE(call("set_brand", std::string(kServer) + "/", args));
  EXPECT_EQ(app->state().brand_title.copy(), "Acme");
  EXPECT_FALSE(app->state().brand_icon.copy());
  EXPECT_EQ(tray.icon(), before);
}

TEST_F(AppDesktop, TrayItemsReachTheDesktop) {
  start();
  ASSERT_TRUE(app->setup_app({}));
  loop.drain();

  ASSERT_TRUE(tray.click("about"));
  ASSERT_TRUE(desktop.window("about"));
  EXPECT_EQ(desktop.window("about")->url, "varnisk://localhost/about.html");

  // The log folder is handed to the file manager; no window of the program is involved.
  ASSERT_TRUE(tray.click("logs"));
  EXPECT_EQ(files.revealed, std::vector<std::filesystem::path>{app->state().log_dir});

  ASSERT_TRUE(tray.item("autostart"));
  EXPECT_FALSE(tray.item("autostart")->checked);
  // The click has to reach the system's autostart setting and come back as the item's check mark,
  // so both are looked at once the loop has run.
  ASSERT_TRUE(tray.click("autostart"));
  loop.drain();
  EXPECT_EQ(autostart.changes, std::vector<bool>{true});
  EXPECT_TRUE(tray.item("autostart")->checked);

  ASSERT_TRUE(tray.click("open_file"));
  ASSERT_EQ(chooser.requests.size(), 1u);
  const auto file = (folder / "notes.odt").string();
  varnisk::testing::TempFolder::write(file, "x");
  // Answers the dialog in the user's place; only then does the program learn of the file.
  ASSERT_TRUE(chooser.answer({file}));
  // Signed out: the file waits for the sign-in.
  EXPECT_EQ(app->shell().records().pending_office_files.copy(), std::vector<std::filesystem::path>{file});
}

TEST_F(AppDesktop, ThePolicysStartAtSignInIsAppliedAndCannotBeSwitched) {
  state::Managed managed;
  managed.autostart = true;
  start({}, managed);
  ASSERT_TRUE(app->setup_app({}));
  loop.drain();
  // Set-up itself makes this one change, without a click.
  EXPECT_EQ(autostart.changes, std::vector<bool>{true});
  ASSERT_TRUE(tray.item("autostart"));
  EXPECT_TRUE(tray.item("autostart")->checked);
  // The item refuses the click, and the list of changes still holds only the entry from set-up.
  EXPECT_FALSE(tray.click("autostart"));
  EXPECT_EQ(autostart.changes, std::vector<bool>{true});
}

TEST_F(AppDesktop, SmallShellCommandsAnswerFromTheDesktop) {
  start(with_server());
  ASSERT_TRUE(app->setup_app({}));

  auto folder_answer = call("open_log_folder", kLocalPage);
  ASSERT_TRUE(folder_answer) << folder_answer.error();
  EXPECT_EQ(files.revealed, std::vector<std::filesystem::path>{app->state().log_dir});

  // The file manager's error text must reach the page unchanged.
  files.failure = "no file manager";
  auto failed = call("open_log_folder", kLocalPage);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no file manager");

  // Milliseconds become whole seconds, rounded down: 999 gives 0 and 61500 gives 61. An unknown
  // idle time is answered as null, which a page can tell apart from 0.
  const std::vector<std::pair<std::optional<std::uint64_t>, std::string>> idle_cases = {
      {std::nullopt, "null"}, {0, "0"}, {999, "0"}, {61500, "61"}};
  for (const auto& [milliseconds, expected] : idle_cases) {
    idle.idle = milliseconds;
    auto answer = call("os_idle_seconds", kLocalPage);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer.value(), expected);
  }

  // The file dialog is the server's web application's.
  auto picked = call("pick_and_open_file", std::string(kServer) + "/drive");
  // The command answers while the dialog is still open: nothing in this test ever answers the
  // chooser.
  ASSERT_TRUE(picked) << picked.error();
  EXPECT_EQ(chooser.requests.size(), 1u);
}

TEST_F(AppDesktop, TrayLinkItemsGoThroughTheRouterAndALocalCopyLogsItsFailure) {
  start(with_server());
  ASSERT_TRUE(app->setup_app({}));
  loop.drain();
  // Each item's id with the route the main window must then show. Compose is the mail page with a
  // query, not a page of its own.
  const std::pair<std::string, std::string> items[] = {
      {"chat", "/chat"}, {"calendar", "/calendar"}, {"compose", "/mail?compose=1"}};
  for (const auto& [id, route] : items) {
    ASSERT_TRUE(tray.click(id)) << id;
    loop.drain();
    EXPECT_EQ(desktop.window("main")->url, kServer + route) << id;
  }

  // Starts capturing only now, so the clicks above cannot add lines to the expected log.
  varnisk::testing::LogCapture log;
  // The click itself succeeds; the failure shows only in the log.
  ASSERT_TRUE(tray.click("save_local_copy"));
  loop.drain();
  // Signed out: no dialog, one line in the log.
  EXPECT_EQ(log.messages("varnisk::office"), std::vector<std::string>{"yerel kopya: not-linked"});
  EXPECT_TRUE(chooser.requests.empty());
}

TEST_F(AppDesktop, TheFilePolicyTurnsOffOpeningAndSavingFiles) {
  state::Managed managed;
  managed.disable_file_open = true;
  start(with_server(), managed);
  ASSERT_TRUE(app->setup_app({}));
  loop.drain();
  // Under the policy both items refuse the click, so no dialog can come from the tray.
  EXPECT_FALSE(tray.click("open_file"));
  EXPECT_FALSE(tray.click("save_local_copy"));
  const std::string docs = std::string(kServer) + "/docs";
  // The two commands report the policy differently: saving fails with "disabled", while picking a
  // file succeeds and simply opens no dialog.
  auto saved = call("save_local_copy", docs, R"({"nodeId": "ab12"})");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "disabled");
  auto picked = call("pick_and_open_file", docs);
  ASSERT_TRUE(picked) << picked.error();
  EXPECT_TRUE(chooser.requests.empty());
}

TEST_F(AppDesktop, TheOfficeDialogOpensOnlyTheChosenOfficeFiles) {
  start(with_server());
  ASSERT_TRUE(app->setup_app({}));
  auto picked = call("pick_and_open_file", std::string(kServer) + "/drive");
  ASSERT_TRUE(picked) << picked.error();
  ASSERT_EQ(chooser.requests.size(), 1u);
  EXPECT_EQ(chooser.requests[0].kind, platform::FileRequest::Kind::OpenFiles);
  ASSERT_EQ(chooser.requests[0].filters.size(), 1u);
  // Counts the endings the dialog offers, so a change to the list of office types has to change
  // this number too.
  EXPECT_EQ(chooser.requests[0].filters[0].extensions.size(), 20u);
  const auto a = (folder / "a.docx").string();
  varnisk::testing::TempFolder::write(a, "x");
  // The dialog's filter is not relied upon: the answer is checked again. Of the three paths only
  // a.docx is absolute, has an office ending and was written to disk, and only it is queued.
  ASSERT_TRUE(chooser.answer({a, (folder / "b.png").string(), "relative.docx"}));
  EXPECT_EQ(app->shell().records().pending_office_files.copy(), std::vector<std::filesystem::path>{a});
}

TEST_F(AppDesktop, WindowAndLinkCommandsThroughTheShell) {
  start(with_server());
  ASSERT_TRUE(app->setup_app({}));
  const std::string page = std::string(kServer) + "/mail";
  auto opened = call("open_window", page, R"({"path": "/mail"})");
  ASSERT_TRUE(opened) << opened.error();
  // The first extra window gets the label w1, which the close further down relies on.
  ASSERT_TRUE(desktop.window("w1"));
  EXPECT_EQ(desktop.window("w1")->url, std::string(kServer) + "/mail");
  // One has no leading slash, one would name another host, and one holds a backslash (the C++ text
  // stands for /a\b). All get the same error.
  for (const auto* bad : {"mail", "//evil.example/", "/a\\b"}) {
    auto refused = call("open_window", page, core::Json{{"path", bad}}.dump());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "invalid path") << bad;
  }
  // close_window acts on the window that calls it: the main window is refused, while the same
  // command sent from w1 closes w1.
  auto main_close = call("close_window", page);
  ASSERT_FALSE(main_close);
  EXPECT_EQ(main_close.error(), "main window");
  auto closed = desktop.call_command("w1", page, "close_window", "{}");
  ASSERT_TRUE(closed && closed->ok()) << (closed ? closed->error() : "no answer");
  EXPECT_FALSE(desktop.window("w1"));

  // The answers are ignored on purpose; what counts is which addresses reached the opener. The one
  // carrying a password is dropped, the msteams link goes through.
  for (const auto* url : {"https://:pw@site.example/", "msteams:/l/meetup"}) {
    (void)call("open_external", page, core::Json{{"url", url}}.dump());
  }
  EXPECT_EQ(opener.opened_urls(), std::vector<std::string>{"msteams:/l/meetup"});
}

}  // namespace
}  // namespace varnisk::app
