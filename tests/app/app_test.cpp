// The program on the headless desktop: set-up's main window, the command road
// from a page, a second start, close to tray and exit.
#include <gtest/gtest.h>

#include <map>

#include "app/launch_options.h"
#include "state/ui_language.h"
#include "support/app_harness.h"

namespace varnisk::app {
namespace {

class AppHarness : public varnisk::testing::AppHarness {
 protected:
  void start(state::Settings settings = {}, state::Managed managed = {}) {
    varnisk::testing::AppHarness::start({.settings = std::move(settings),
                                         .managed = std::move(managed),
                                         .notifications = varnisk::testing::kEveryNotificationFeature});
  }
  std::string touch(const std::string& name) { return folder.add_file(name, "x").string(); }
  int sign_in_notices() const {
    const auto shown = notices->shown();
    return static_cast<int>(std::count_if(shown.begin(), shown.end(), [](const platform::DesktopNotice& n) {
      return n.summary == "Sign in first to open the file" && n.body.empty();
    }));
  }
};

state::Settings with_server() {
  state::Settings settings;
  settings.server = "https://hub.example";
  return settings;
}

TEST_F(AppHarness, FirstStartShowsTheConnectPageAndRegistersTheShortcut) {
  start();
  ASSERT_TRUE(app->setup_app({}));
  ASSERT_TRUE(desktop.window("main"));
  EXPECT_EQ(desktop.window("main")->url, "varnisk://localhost/index.html");
  EXPECT_TRUE(desktop.window("main")->visible);
  EXPECT_EQ(desktop.window("main")->title, "Varnisk Hub");
  EXPECT_EQ(shortcuts.registered(), std::vector<std::string>{"CommandOrControl+Shift+H"});
}

// LANGUAGE=de:en with LANG=en_US.UTF-8: the program speaks German, and its pages are told so
// before the first window is built (the engine itself would go by the English locale).
TEST_F(AppHarness, ThePagesAreGivenTheProgramsLanguageBeforeTheFirstWindow) {
  const std::map<std::string, std::string> environment{{"LANGUAGE", "de:en"}, {"LANG", "en_US.UTF-8"}};
  const auto language = state::choose_ui_language([&](std::string_view name) -> std::optional<std::string> {
    auto it = environment.find(std::string(name));
    return it == environment.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
  ASSERT_EQ(language, state::kGerman);
  varnisk::testing::AppHarness::start({.settings = with_server(), .ui_language = language});
  ASSERT_TRUE(app->setup_app({}));
  app->tray().on_menu_event("about");
  for (const char* label : {"main", "about"}) {
    ASSERT_TRUE(desktop.window(label)) << label;
    EXPECT_EQ(desktop.window(label)->pages_language, "de") << label;
  }
  EXPECT_EQ(desktop.window("about")->title, "\u00dcber \u2014 Varnisk Hub");
}

TEST_F(AppHarness, AKnownServerStartsAtTheSplashPageAndAHiddenStartHidesIt) {
  state::Settings settings;
  settings.server = "https://hub.example";
  start(std::move(settings));
  ASSERT_TRUE(app->setup_app({{}, true, std::nullopt}));
  ASSERT_TRUE(desktop.window("main"));
  EXPECT_EQ(desktop.window("main")->url, "varnisk://localhost/splash.html");
  EXPECT_FALSE(desktop.window("main")->visible);
  EXPECT_FALSE(desktop.window("main")->options.visible);  // built hidden, never shown and hidden again
  EXPECT_EQ(app->capabilities().server_capability_id().has_value(), true);
}

TEST_F(AppHarness, PageCommandsAreAdmittedByWindowAndOrigin) {
  start();
  ASSERT_TRUE(app->setup_app({}));
  auto answer = desktop.call_command("main", "varnisk://localhost/index.html", "get_settings");
  ASSERT_TRUE(answer && answer->ok()) << (answer ? answer->error() : "no answer");
  auto settings = core::Json::parse(answer->value());
  EXPECT_EQ(settings["version"], "1.1.12");
  EXPECT_TRUE(settings["server"].is_null());

  auto remote = desktop.call_command("main", "https://evil.example/", "get_settings");
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->error(), "Command get_settings not allowed by ACL");
  // A frame of another origin inside the local page is judged by its own origin.
  auto framed = desktop.call_command("main", "https://evil.example/x", "set_server", "{\"url\":\"x\"}", false);
  ASSERT_TRUE(framed);
  EXPECT_EQ(framed->error(), "Command set_server not allowed by ACL");
  // A local page inside a frame of another origin is no local page: it could be steered.
  auto steered = desktop.call_command("main", "varnisk://localhost/index.html", "set_server", "{\"url\":\"x\"}",
                                      false, /*ancestors_same_origin=*/false);
  ASSERT_TRUE(steered);
  EXPECT_EQ(steered->error(), "Command set_server not allowed by ACL");
  auto nested = desktop.call_command("main", "varnisk://localhost/about.html", "get_settings", "{}", false, true);
  ASSERT_TRUE(nested && nested->ok());
  // Before a server is known, the account commands are refused everywhere.
  auto link = desktop.call_command("main", "varnisk://localhost/index.html", "link_session");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->error(), "Command link_session not allowed by ACL");
}

// A frame of the server's origin is the server's page only while every frame above
// it is the server's too: inside a frame of another origin it shows what that frame
// chose, and neither the server's commands nor the remote pages' ones answer it.
TEST_F(AppHarness, AServerPageInsideAFrameOfAnotherOriginIsNotTheServers) {
  start(with_server());
  ASSERT_TRUE(app->setup_app({}));
  struct Case {
    const char* command;
    const char* args;
    bool top_frame;
    bool ancestors_same_origin;
    bool admitted;
  };
  const Case cases[] = {
      {"get_settings", "{}", true, true, true},
      {"get_settings", "{}", false, true, true},
      {"get_settings", "{}", false, false, false},
      {"open_external", R"({"url":"https://elsewhere.example/top"})", true, true, true},
      {"open_external", R"({"url":"https://elsewhere.example/child"})", false, true, true},
      {"open_external", R"({"url":"https://elsewhere.example/nested"})", false, false, false},
      {"sync_status", "{}", false, true, true},
      {"sync_status", "{}", false, false, false},
  };
  for (const auto& c : cases) {
    const auto answer = call(c.command, "https://hub.example/activity", c.args, {"main", c.top_frame, c.ancestors_same_origin});
    const std::string where = std::string(c.command) + (c.top_frame ? " top" : c.ancestors_same_origin ? " frame" : " nested");
    if (c.admitted) {
      EXPECT_TRUE(answer) << where << ": " << answer.error();
    } else {
      EXPECT_EQ(answer.error(), "Command " + std::string(c.command) + " not allowed by ACL") << where;
    }
  }
  EXPECT_EQ(opener.opened_urls(),
            (std::vector<std::string>{"https://elsewhere.example/top", "https://elsewhere.example/child"}));
}

TEST_F(AppHarness, SecondStartOpensItsFilesFromItsOwnFolderOrShowsTheWindow) {
  start();
  ASSERT_TRUE(app->setup_app({}));
  desktop.user_close("main");
  EXPECT_FALSE(desktop.window("main")->visible);

  app->handle_second_instance({{"--hidden"}, "/"});
  EXPECT_TRUE(desktop.window("main")->visible);

  desktop.user_close("main");
  const auto file = touch("report.docx");
  app->handle_second_instance({{"report.docx", "report.docx", "file://" + file}, folder.path().string()});
  EXPECT_EQ(app->shell().records().pending_office_files.copy(), std::vector<std::filesystem::path>{file});
  EXPECT_TRUE(desktop.window("main")->visible);  // signed out: shown to sign in
  EXPECT_EQ(sign_in_notices(), 1);
}

TEST_F(AppHarness, LinksOfAStartOrASecondStartReachTheRouter) {
  start(with_server());
  const auto schemes = std::vector<std::string>{"zevuzovivu", "mailto"};
  ASSERT_TRUE(app->setup_app(parse_launch_options({"zevuzovivu://calendar?event=e1"}, "/", schemes)));
  EXPECT_EQ(desktop.window("main")->url, "https://hub.example/calendar?event=e1");

  desktop.user_close("main");
  app->handle_second_instance({{"zevuzovivu://chat/General"}, "/"});
  EXPECT_EQ(desktop.window("main")->url, "https://hub.example/chat?c=General");
  EXPECT_TRUE(desktop.window("main")->visible);

  app->handle_second_instance({{"mailto:a@b.example?subject=Hi"}, "/"});
  EXPECT_EQ(desktop.window("main")->url, "https://hub.example/mail?compose=1&to=a%40b.example&subject=Hi");
  // Refused links change nothing; a link beside other arguments is no link.
  app->handle_second_instance({{"zevuzovivu://chat/a.b"}, "/"});
  app->handle_second_instance({{"--hidden", "zevuzovivu://mail"}, "/"});
  app->handle_second_instance({{"https://hub.example/mail"}, "/"});
  EXPECT_EQ(desktop.window("main")->url, "https://hub.example/mail?compose=1&to=a%40b.example&subject=Hi");
}

// Long mail links open the compose form with each value cut to its first 4000 characters, however
// many bytes the route then takes.
TEST_F(AppHarness, LongMailLinksOpenTheComposeFormWithTheirBodyCut) {
  start(with_server());
  ASSERT_TRUE(app->setup_app({}));
  std::string turkish_400, turkish_5000;
  for (int i = 0; i < 400; ++i) turkish_400 += "%C5%9F";  // "ş", two bytes
  for (int i = 0; i < 5000; ++i) turkish_5000 += "%C4%9F";  // "ğ"
  const std::string base = "https://hub.example/mail?compose=1";
  struct Case {
    std::string link;
    std::string route;
  };
  const std::vector<Case> cases = {
      {"zevuzovivu://mail/compose?body=" + std::string(120000, 'b'), base + "&body=" + std::string(4000, 'b')},
      {"mailto:a@b.example?body=" + std::string(2100, 'm'), base + "&to=a%40b.example&body=" + std::string(2100, 'm')},
      {"mailto:a@b.example?subject=Merhaba&body=" + turkish_400,
       base + "&to=a%40b.example&subject=Merhaba&body=" + turkish_400},
      {"mailto:?body=" + turkish_5000, base + "&body=" + turkish_5000.substr(0, 4000 * 6)},
  };
  for (const auto& c : cases) {
    app->handle_second_instance({{c.link}, "/"});
    EXPECT_EQ(desktop.window("main")->url, c.route) << c.link.substr(0, 40);
  }

  // In a window of its own too.
  app->handle_second_instance({{"zevuzovivu://mail/compose?window=1&body=" + turkish_5000}, "/"});
  ASSERT_TRUE(desktop.window("w1"));
  EXPECT_EQ(desktop.window("w1")->url, base + "&body=" + turkish_5000.substr(0, 4000 * 6));
}

TEST_F(AppHarness, TheFilePolicyDropsFilesSilently) {
  state::Managed managed;
  managed.disable_file_open = true;
  start({}, managed);
  const auto a = touch("a.docx");
  ASSERT_TRUE(app->setup_app(parse_launch_options({a}, "/")));
  app->handle_second_instance({{a}, "/"});
  EXPECT_TRUE(app->shell().records().pending_office_files.copy().empty());
  EXPECT_TRUE(notices->shown().empty());
}

TEST_F(AppHarness, CommandLineFilesWaitForASignIn) {
  start();
  const auto a = touch("a.xlsx");
  const auto b = touch("b.pptx");
  ASSERT_TRUE(app->setup_app(parse_launch_options({"--hidden", a, b, a}, "/")));
  EXPECT_EQ(app->shell().records().pending_office_files.copy(), (std::vector<std::filesystem::path>{a, b}));
  EXPECT_EQ(sign_in_notices(), 1);  // one notice for the whole list
}

TEST(LaunchOptions, HiddenIsExact) {
  EXPECT_TRUE(parse_launch_options({"a", "--hidden"}, "/").hidden);
  EXPECT_FALSE(parse_launch_options({"--HIDDEN"}, "/").hidden);
  EXPECT_FALSE(parse_launch_options({"--hidden=1"}, "/").hidden);
  EXPECT_FALSE(parse_launch_options({"-hidden"}, "/").hidden);
}

}  // namespace
}  // namespace varnisk::app
