// The program's desktop parts on the headless backend: the tray built at set-up
// and its items, the brand a server page reports, start at sign-in under the
// policy, and the small shell commands pages call.
#include "app/app.h"

#include <gtest/gtest.h>

#include "core/base64.h"
#include "config/embedded_files.h"
#include "app/desktop_twins.h"
#include "platform/headless/headless_desktop.h"
#include "platform/headless/headless_window_placement.h"
#include "platform/headless/headless_main_loop.h"
#include "core/guarded.h"
#include "state/brand_cache.h"
#include "support/bounded_wait.h"
#include "support/log_capture.h"
#include "support/png_files.h"
#include "support/state_fixture.h"

namespace varnisk::app {
namespace {

constexpr const char* kServer = "https://hub.example";
constexpr const char* kLocalPage = "varnisk://localhost/index.html";

class AppDesktop : public ::testing::Test {
 protected:
  std::unique_ptr<App> make_app(state::Settings settings = {}, state::Managed managed = {}) {
    auto context = config::build_app_context(config::PageTable(config::embedded_pages()));
    EXPECT_TRUE(context);
    auto capabilities = config::CapabilityStore::create(context->capabilities);
    EXPECT_TRUE(capabilities);
    state::AppPaths paths{folder / "config", folder / "data", folder / "data" / "logs"};
    auto app = std::make_unique<App>(with_twins({loop, desktop, desktop, desktop, desktop, placement, {}}, twins),
                                     std::move(*context), std::move(*capabilities), paths,
                                     varnisk::testing::make_state(folder, std::move(settings), std::move(managed)));
    EXPECT_TRUE(app->install_handlers());
    return app;
  }

  std::optional<Result<std::string>> call(const std::string& page, const std::string& command,
                                          const std::string& args = "{}") {
    auto answer = desktop.call_command("main", page, command, args);
    loop.drain();
    return answer;
  }

  // An asynchronous command's answer, once the runtime and the loop ran.
  Result<std::string> call_later(const std::string& page, const std::string& command, const std::string& args) {
    auto answer = std::make_shared<core::Guarded<std::optional<Result<std::string>>>>();
    desktop.start_command("main", page, command, args,
                          [answer](Result<std::string> reply) { answer->set(std::move(reply)); });
    std::optional<Result<std::string>> got;
    varnisk::testing::wait_until([&] {
      loop.drain();
      got = answer->copy();
      return got.has_value();
    });
    return got ? *got : Result<std::string>(fail("no answer"));
  }

  static state::Settings with_server() {
    state::Settings settings;
    settings.server = kServer;
    return settings;
  }

  varnisk::testing::TempFolder folder;
  platform::headless::HeadlessMainLoop loop;
  platform::headless::HeadlessDesktop desktop;
  platform::headless::HeadlessWindowPlacement placement{desktop};
  DesktopTwins twins;
  platform::headless::HeadlessTray& tray = twins.tray;
  platform::headless::HeadlessAutostart& autostart = twins.autostart;
  platform::headless::HeadlessIdleTime& idle = twins.idle;
  platform::headless::HeadlessFileManager& files = twins.files;
  platform::headless::HeadlessWindowIcons& icons = twins.icons;
  platform::headless::HeadlessFileChooser& chooser = twins.file_chooser;
};

TEST_F(AppDesktop, SetUpShowsTheTrayWithTheProgramsOwnIcon) {
  auto app = make_app();
  ASSERT_TRUE(app->setup_app({}));
  loop.drain();
  ASSERT_TRUE(tray.exists());
  EXPECT_EQ(tray.id(), "main-tray");
  EXPECT_EQ(tray.tooltip(), "Varnisk Hub");
  ASSERT_TRUE(icons.default_icon);
  EXPECT_EQ(icons.default_icon->width, 144u);
  ASSERT_TRUE(tray.icon());
  EXPECT_EQ(*tray.icon(), *icons.default_icon);
  ASSERT_TRUE(tray.item("status"));
}

TEST_F(AppDesktop, TheServersBrandReachesWindowTrayAndCache) {
  auto app = make_app(with_server());
  ASSERT_TRUE(app->setup_app({}));
  const auto logo = varnisk::testing::brand_test_file("logo-16x16.png");
  const std::string icon = "data:image/png;base64," + core::base64_encode(std::string(logo.begin(), logo.end()));
  const std::string args = core::Json{{"name", "Acme"}, {"custom", true}, {"icon", icon}}.dump();

  auto answer = call(std::string(kServer) + "/chat", "set_brand", args);
  ASSERT_TRUE(answer && answer->ok()) << (answer ? answer->error() : "no answer");
  EXPECT_EQ(app->state().brand_title.copy(), "Acme");
  EXPECT_TRUE(app->state().web_app_ready.load());
  EXPECT_EQ(tray.tooltip(), "Acme");
  ASSERT_TRUE(tray.icon());
  EXPECT_EQ(tray.icon()->width, 16u);
  ASSERT_TRUE(icons.window_icons.count("main"));
  ASSERT_TRUE(icons.window_icons["main"]);
  EXPECT_EQ(icons.window_icons["main"]->width, 16u);
  const auto cache = state::brand_folder(app->state().data_dir);
  EXPECT_EQ(state::deserialize_cached_brand(cache, state::brand_key(kServer)),
            (state::CachedBrand{"Acme", true, logo}));

  // The next start shows the cached brand before the server answers.
  loop.drain();
  app.reset();
  ASSERT_TRUE(desktop.destroy("main"));
  platform::headless::HeadlessTray next_tray;
  tray = std::move(next_tray);
  auto again = make_app(with_server());
  ASSERT_TRUE(again->setup_app({}));
  loop.drain();
  EXPECT_EQ(again->state().brand_title.copy(), "Acme");
  EXPECT_EQ(tray.tooltip(), "Acme");
}

TEST_F(AppDesktop, ALogoOutsideTheRulesKeepsTheProgramsIcon) {
  auto app = make_app(with_server());
  ASSERT_TRUE(app->setup_app({}));
  loop.drain();
  const auto before = tray.icon();
  const auto logo = varnisk::testing::brand_test_file("logo-600x600.png");
  const std::string args =
      core::Json{{"name", "Acme"}, {"custom", true}, {"icon", core::base64_encode(std::string(logo.begin(), logo.end()))}}
          .dump();
  ASSERT_TRUE(call(std::string(kServer) + "/", "set_brand", args));
  EXPECT_EQ(app->state().brand_title.copy(), "Acme");
  EXPECT_FALSE(app->state().brand_icon.copy());
  EXPECT_EQ(tray.icon(), before);
}

TEST_F(AppDesktop, TrayItemsReachTheDesktop) {
  auto app = make_app();
  ASSERT_TRUE(app->setup_app({}));
  loop.drain();

  ASSERT_TRUE(tray.click("about"));
  ASSERT_TRUE(desktop.window("about"));
  EXPECT_EQ(desktop.window("about")->url, "varnisk://localhost/about.html");

  ASSERT_TRUE(tray.click("logs"));
  EXPECT_EQ(files.revealed, std::vector<std::filesystem::path>{app->state().log_dir});

  ASSERT_TRUE(tray.item("autostart"));
  EXPECT_FALSE(tray.item("autostart")->checked);
  ASSERT_TRUE(tray.click("autostart"));
  loop.drain();
  EXPECT_EQ(autostart.changes, std::vector<bool>{true});
  EXPECT_TRUE(tray.item("autostart")->checked);

  ASSERT_TRUE(tray.click("open_file"));
  ASSERT_EQ(chooser.requests.size(), 1u);
  const auto file = (folder / "notes.odt").string();
  varnisk::testing::TempFolder::write(file, "x");
  ASSERT_TRUE(chooser.answer({file}));
  // Signed out: the file waits for the sign-in.
  EXPECT_EQ(app->shell().records().pending_office_files.copy(), std::vector<std::filesystem::path>{file});
}

TEST_F(AppDesktop, ThePolicysStartAtSignInIsAppliedAndCannotBeSwitched) {
  state::Managed managed;
  managed.autostart = true;
  auto app = make_app({}, managed);
  ASSERT_TRUE(app->setup_app({}));
  loop.drain();
  EXPECT_EQ(autostart.changes, std::vector<bool>{true});
  ASSERT_TRUE(tray.item("autostart"));
  EXPECT_TRUE(tray.item("autostart")->checked);
  EXPECT_FALSE(tray.click("autostart"));
  EXPECT_EQ(autostart.changes, std::vector<bool>{true});
}

TEST_F(AppDesktop, SmallShellCommandsAnswerFromTheDesktop) {
  auto app = make_app(with_server());
  ASSERT_TRUE(app->setup_app({}));

  auto folder_answer = call(kLocalPage, "open_log_folder");
  ASSERT_TRUE(folder_answer && folder_answer->ok()) << (folder_answer ? folder_answer->error() : "no answer");
  EXPECT_EQ(files.revealed, std::vector<std::filesystem::path>{app->state().log_dir});

  files.failure = "no file manager";
  auto failed = call(kLocalPage, "open_log_folder");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->error(), "no file manager");

  const std::vector<std::pair<std::optional<std::uint64_t>, std::string>> idle_cases = {
      {std::nullopt, "null"}, {0, "0"}, {999, "0"}, {61500, "61"}};
  for (const auto& [milliseconds, expected] : idle_cases) {
    idle.idle = milliseconds;
    auto answer = call(kLocalPage, "os_idle_seconds");
    ASSERT_TRUE(answer && answer->ok());
    EXPECT_EQ(answer->value(), expected);
  }

  // The file dialog is the server's web application's.
  auto picked = call(std::string(kServer) + "/drive", "pick_and_open_file");
  ASSERT_TRUE(picked && picked->ok()) << (picked ? picked->error() : std::string("no answer"));
  EXPECT_EQ(chooser.requests.size(), 1u);
}

TEST_F(AppDesktop, TrayLinkItemsGoThroughTheRouterAndALocalCopyLogsItsFailure) {
  auto app = make_app(with_server());
  ASSERT_TRUE(app->setup_app({}));
  loop.drain();
  const std::pair<std::string, std::string> items[] = {
      {"chat", "/chat"}, {"calendar", "/calendar"}, {"compose", "/mail?compose=1"}};
  for (const auto& [id, route] : items) {
    ASSERT_TRUE(tray.click(id)) << id;
    loop.drain();
    EXPECT_EQ(desktop.window("main")->url, kServer + route) << id;
  }

  varnisk::testing::LogCapture log;
  ASSERT_TRUE(tray.click("save_local_copy"));
  loop.drain();
  // Signed out: no dialog, one line in the log.
  EXPECT_EQ(log.messages("varnisk::office"), std::vector<std::string>{"yerel kopya: not-linked"});
  EXPECT_TRUE(chooser.requests.empty());
}

TEST_F(AppDesktop, TheFilePolicyTurnsOffOpeningAndSavingFiles) {
  state::Managed managed;
  managed.disable_file_open = true;
  auto app = make_app(with_server(), managed);
  ASSERT_TRUE(app->setup_app({}));
  loop.drain();
  EXPECT_FALSE(tray.click("open_file"));
  EXPECT_FALSE(tray.click("save_local_copy"));
  const std::string docs = std::string(kServer) + "/docs";
  auto saved = call_later(docs, "save_local_copy", R"({"nodeId": "ab12"})");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "disabled");
  auto picked = call(docs, "pick_and_open_file");
  ASSERT_TRUE(picked && picked->ok());
  EXPECT_TRUE(chooser.requests.empty());
}

TEST_F(AppDesktop, TheOfficeDialogOpensOnlyTheChosenOfficeFiles) {
  auto app = make_app(with_server());
  ASSERT_TRUE(app->setup_app({}));
  auto picked = call(std::string(kServer) + "/drive", "pick_and_open_file");
  ASSERT_TRUE(picked && picked->ok());
  ASSERT_EQ(chooser.requests.size(), 1u);
  EXPECT_EQ(chooser.requests[0].kind, platform::FileRequest::Kind::OpenFiles);
  ASSERT_EQ(chooser.requests[0].filters.size(), 1u);
  EXPECT_EQ(chooser.requests[0].filters[0].extensions.size(), 20u);
  const auto a = (folder / "a.docx").string();
  varnisk::testing::TempFolder::write(a, "x");
  ASSERT_TRUE(chooser.answer({a, (folder / "b.png").string(), "relative.docx"}));
  EXPECT_EQ(app->shell().records().pending_office_files.copy(), std::vector<std::filesystem::path>{a});
}

TEST_F(AppDesktop, WindowAndLinkCommandsThroughTheShell) {
  auto app = make_app(with_server());
  ASSERT_TRUE(app->setup_app({}));
  const std::string page = std::string(kServer) + "/mail";
  auto opened = call(page, "open_window", R"({"path": "/mail"})");
  ASSERT_TRUE(opened && opened->ok()) << (opened ? opened->error() : "no answer");
  ASSERT_TRUE(desktop.window("w1"));
  EXPECT_EQ(desktop.window("w1")->url, std::string(kServer) + "/mail");
  for (const auto* bad : {"mail", "//evil.example/", "/a\\b"}) {
    auto refused = call(page, "open_window", core::Json{{"path", bad}}.dump());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->error(), "invalid path") << bad;
  }
  auto main_close = call(page, "close_window");
  ASSERT_TRUE(main_close);
  EXPECT_EQ(main_close->error(), "main window");
  auto closed = desktop.call_command("w1", page, "close_window", "{}");
  ASSERT_TRUE(closed && closed->ok()) << (closed ? closed->error() : "no answer");
  EXPECT_FALSE(desktop.window("w1"));

  for (const auto* url : {"https://:pw@site.example/", "msteams:/l/meetup"}) {
    (void)call(page, "open_external", core::Json{{"url", url}}.dump());
  }
  EXPECT_EQ(desktop.opened_urls(), std::vector<std::string>{"msteams:/l/meetup"});
}

}  // namespace
}  // namespace varnisk::app
