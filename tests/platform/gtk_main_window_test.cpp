// The whole program over the real desktop backend (GTK and WebKitGTK under Xvfb): its main
// window when a server page cannot be loaded, the connect page's way back, Tab on the local
// pages, the native dialogs' titles, the local pages' language and the About window's fit. The App is built as run() builds it, over a GtkDesktop;
// the tray, the opener and the global shortcuts are the headless twins. Skips without a
// display; the desktop check runs it.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/desktop_twins.h"
#include "config/app_config.h"
#include "config/embedded_files.h"
#include "peers/net_peers.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/gtk_dialogs.h"
#include "platform/gtk/gtk_main_loop.h"
#include "platform/gtk/gtk_windows_extra.h"
#include "platform/gtk/xtest_injector.h"
#include "platform/headless/headless_opener.h"
#include "platform/headless/headless_shortcuts.h"
#include "shell/shell_windows.h"
#include "state/environment.h"
#include "state/ui_language.h"
#include "support/gtk_loop.h"
#include "support/gtk_snapshot.h"
#include "support/gtk_toplevels.h"
#include "support/hub_peer.h"
#include "support/log_capture.h"
#include "support/state_fixture.h"
#include "support/temp_folder.h"
#include "support/test_ca.h"
#include "support/x11_seen.h"

namespace varnisk::platform::gtk {
namespace {

using varnisk::testing::page_value;
using varnisk::testing::spin_gtk_until;
using varnisk::testing::wait_for_page_value;

constexpr const char* kMain = "main";

class GtkDesktopMainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }
  void TearDown() override { stop(); }

  // The program with these settings, set up as a start without arguments: its main window is
  // built on the splash page (a server is known) or the connect page.
  void start(state::Settings settings) {
    settings_ = settings;
    auto context = config::build_app_context(config::PageTable(config::embedded_pages()));
    ASSERT_TRUE(context);
    auto capabilities = config::CapabilityStore::create(context->capabilities);
    ASSERT_TRUE(capabilities);
    GtkDesktopOptions options;
    options.data_dir = (folder_ / "webview").string();
    options.cache_dir = (folder_ / "webview-cache").string();
    options.page_scripts = context->page_api_scripts;
    platform::PageSource pages = [table = context->pages](const std::string& path) -> std::optional<LocalPage> {
      auto served = table.serve(path);
      if (!served) return std::nullopt;
      return LocalPage{served->content_type, served->body};
    };
    desktop_ = std::make_unique<GtkDesktop>(loop_, std::move(pages), options);
    twins_ = std::make_unique<app::DesktopTwins>();
    opener_ = std::make_unique<platform::headless::HeadlessOpener>();
    shortcuts_ = std::make_unique<platform::headless::HeadlessShortcuts>();
    placement_ = std::make_unique<GtkWindowPlacement>(*desktop_);
    dialogs_ = std::make_unique<GtkDialogs>(*desktop_, std::string(state::kDefaultBrandTitle));
    app_ = std::make_unique<app::App>(
        app::with_twins({loop_, *desktop_, *opener_, *dialogs_, *shortcuts_, *placement_, {}}, *twins_),
        std::move(*context), std::move(*capabilities), varnisk::testing::app_paths(folder_),
        std::make_unique<state::State>(state_init(std::move(settings))));
    ASSERT_TRUE(app_->install_handlers());
    ASSERT_TRUE(app_->setup_app({}));
  }
  // What set-up would give the State, in the program's language.
  state::StateInit state_init(state::Settings settings) const {
    auto init = varnisk::testing::state_init(folder_, std::move(settings));
    init.ui_language = ui_language_;
    return init;
  }
  // The program ends and starts again on the settings it had.
  void restart() {
    const auto settings = app_ ? app_->state().settings.copy() : settings_;
    stop();
    start(settings);
  }
  void stop() {
    keyboard_on_main_ = false;
    app_.reset();
    dialogs_.reset();
    placement_.reset();
    shortcuts_.reset();
    opener_.reset();
    twins_.reset();
    desktop_.reset();
  }

  // The main window's page, once loaded, is at an address holding `part` (the page itself says so:
  // the view names a load it was asked for before its page has come).
  bool main_shows(const std::string& part) {
    const std::string script = "document.readyState === 'complete' && location.href.includes(" +
                               nlohmann::json(part).dump() + ")";
    return wait_for_page_value(*desktop_, kMain, script, "true") == "true";
  }
  std::string main_value(const std::string& script) { return page_value(*desktop_, kMain, script).value_or(""); }
  // Waits until the script's value in the main window's page is true.
  bool main_holds(const std::string& script) {
    return wait_for_page_value(*desktop_, kMain, "!!(" + script + ")", "true") == "true";
  }
  void click(const std::string& id) {
    ASSERT_EQ(main_value("document.getElementById('" + id + "').click(), true"), "true") << id;
  }
  // The About window, from the tray as a user opens it, once its page shows the program's facts.
  bool open_about() {
    app_->tray().on_menu_event("about");
    return wait_for_page_value(*desktop_, "about", "document.getElementById('version').textContent !== ''",
                               "true") == "true";
  }
  bool about_holds(const std::string& script) {
    return wait_for_page_value(*desktop_, "about", "!!(" + script + ")", "true") == "true";
  }

  // Real keys through the X server, to the main window given the keyboard focus as a user's click would.
  void press(std::uint16_t key, bool shift = false) {
    if (!injector_) injector_ = xtest_input_injection().make();
    ASSERT_TRUE(injector_);
    // Once per window: the focus inside the page stays where the keys put it.
    if (!keyboard_on_main_) keyboard_on_main_ = varnisk::testing::x_focus(desktop_->native_window(kMain));
    ASSERT_TRUE(keyboard_on_main_);
    if (shift) {
      ASSERT_TRUE(injector_->key(KEY_LEFTSHIFT, true));
    }
    ASSERT_TRUE(injector_->key(key, true));
    ASSERT_TRUE(injector_->key(key, false));
    if (shift) {
      ASSERT_TRUE(injector_->key(KEY_LEFTSHIFT, false));
    }
  }

  // The splash page's text for a cause, in the language the page chose.
  static std::string cause_is(const std::string& code) {
    return "document.getElementById('status').textContent === VarniskLocal.loadErrorText(VarniskLocal.lang, '" + code +
           "')";
  }

  varnisk::testing::TempFolder folder_{varnisk::testing::TempFolder::Removal::AtProgramEnd};  // web data inside
  GtkMainLoop loop_;
  state::Settings settings_;
  std::uint8_t ui_language_ = state::kEnglish;  // the next start's language
  // One program's services, made again at each start.
  std::unique_ptr<GtkDesktop> desktop_;
  std::unique_ptr<platform::headless::HeadlessOpener> opener_;
  std::unique_ptr<platform::headless::HeadlessShortcuts> shortcuts_;
  std::unique_ptr<app::DesktopTwins> twins_;
  std::unique_ptr<GtkWindowPlacement> placement_;
  std::unique_ptr<GtkDialogs> dialogs_;
  std::unique_ptr<app::App> app_;
  std::unique_ptr<InputInjector> injector_;
  bool keyboard_on_main_ = false;
};

state::Settings with_server(const std::string& server) {
  state::Settings settings;
  settings.server = server;
  settings.accounts.push_back(state::Account{server, std::nullopt, std::nullopt, std::nullopt});
  return settings;
}

// An address that passes the reachability check but whose page the engine cannot load: an http
// port given as https, and a server whose certificate the engine refuses. Instead of the engine's
// line the splash page names the server and the cause; "Change server" reaches the connect page
// with the address; a restart (of the first) lands on the same page; the failure is in the log.
TEST_F(GtkDesktopMainWindowTest, AServerPageThatCannotLoadShowsTheSplashWithItsCause) {
  varnisk::testing::TestCa ca;
  varnisk::testing::HttpPeer plain;
  varnisk::testing::HttpPeer refused_certificate(&ca);
  struct Case {
    std::string server;
    std::string code;
    int starts;
  };
  for (const Case& c : {Case{"https://127.0.0.1:" + std::to_string(plain.port()), "tls", 2},
                        Case{refused_certificate.url(""), "certificate", 1}}) {
    SCOPED_TRACE(c.server);
    varnisk::testing::LogCapture log;
    start(with_server(c.server));
    for (int run = 1; run <= c.starts; ++run) {
      SCOPED_TRACE(run == 1 ? "first start" : "after a restart");
      ASSERT_TRUE(main_shows("splash.html?error=" + c.code));
      EXPECT_TRUE(main_holds(cause_is(c.code)));
      EXPECT_TRUE(main_holds("document.getElementById('server').textContent === '127.0.0.1:" +
                             c.server.substr(c.server.rfind(':') + 1) + "'"));
      EXPECT_TRUE(main_holds("!document.getElementById('now').hidden && !document.getElementById('actions').hidden"));
      const auto logged = log.lines();
      EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                              [&](const std::string& line) {
                                return line.starts_with("WARN varnisk::app: sayfa yüklenemedi: " + c.server + "/activity: ");
                              }),
                run)
          << log.text();
      click("change");
      ASSERT_TRUE(main_shows("index.html?change=1"));
      EXPECT_TRUE(main_holds("document.getElementById('server').value === '" + c.server + "'"));
      if (run < c.starts) restart();
    }
    stop();
  }
}

// A server that fails (its connections reset) and comes good: "Try now" loads its page.
TEST_F(GtkDesktopMainWindowTest, AServerThatComesGoodLoadsOnTryNow) {
  varnisk::testing::HubPeer hub;
  hub.cut("/activity", true);
  varnisk::testing::LogCapture log;
  start(with_server(hub.ip_url()));
  ASSERT_TRUE(main_shows("splash.html?error=reset"));
  EXPECT_TRUE(main_holds(cause_is("reset")));
  EXPECT_TRUE(log.contains("sayfa yüklenemedi: " + hub.ip_url() + "/activity: ")) << log.text();
  hub.cut("/activity", false);
  click("now");
  ASSERT_TRUE(main_shows(hub.ip_url() + "/activity"));
  EXPECT_EQ(main_value("document.title"), "\"hub\"");
}

// The connect page opened from inside the program, with an account: from the tray's "Add
// account…" over the server's page and from the splash page's "Change server", each left with
// Escape (a real key) and with "Cancel", back to where the window was.
TEST_F(GtkDesktopMainWindowTest, TheConnectPageFromInsideGoesBackWithCancelOrEscape) {
  varnisk::testing::HubPeer hub;
  start(with_server(hub.ip_url()));
  ASSERT_TRUE(main_shows(hub.ip_url() + "/activity"));
  for (const bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "Escape" : "Cancel");
    app_->tray().on_menu_event("add_account");
    ASSERT_TRUE(main_shows("index.html?add=1"));
    ASSERT_TRUE(main_holds("!document.getElementById('cancel').hidden"));
    EXPECT_EQ(main_value("document.getElementById('server').value"), "\"\"");
    if (escape) {
      press(KEY_ESC);
    } else {
      click("cancel");
    }
    ASSERT_TRUE(main_shows(hub.ip_url() + "/activity"));
    EXPECT_EQ(main_value("document.title"), "\"hub\"");
  }

  // The tray's chat item moves the server's page to a page of the server that fails: the splash.
  hub.cut("/chat", true);
  app_->tray().on_menu_event("chat");
  ASSERT_TRUE(main_shows("splash.html?error=reset"));
  for (const bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "Escape" : "Cancel");
    click("change");
    ASSERT_TRUE(main_shows("index.html?change=1"));
    ASSERT_TRUE(main_holds("!document.getElementById('cancel').hidden"));
    if (escape) {
      press(KEY_ESC);
    } else {
      click("cancel");
    }
    ASSERT_TRUE(main_shows("splash.html?error=reset"));
    EXPECT_TRUE(main_holds(cause_is("reset")));
  }
}

// Tab on the connect page goes from control to control and, after the last, back to the first
// (Shift+Tab the other way): never to nothing visible. Real keys through the X server; with an
// account the page has "Cancel" after "Connect". The splash page's buttons go round the same way.
TEST_F(GtkDesktopMainWindowTest, TabKeepsTheFocusAmongThePagesControls) {
  const auto focused = [&] {
    return main_value("document.hasFocus() && document.activeElement ? document.activeElement.id : ''");
  };
  const auto tabs_through = [&](const std::vector<std::string>& order) {
    ASSERT_TRUE(main_holds("document.activeElement && document.activeElement.id === 'server'"));
    for (std::size_t i = 1; i <= order.size() + 1; ++i) {
      press(KEY_TAB);
      const std::string expected = "\"" + order[i % order.size()] + "\"";
      ASSERT_TRUE(spin_gtk_until([&] { return focused() == expected; })) << "Tab " << i << ": " << focused();
    }
    for (std::size_t i = 1; i <= order.size(); ++i) {
      press(KEY_TAB, /*shift=*/true);
      const std::string expected = "\"" + order[(order.size() * 2 + 1 - i) % order.size()] + "\"";
      ASSERT_TRUE(spin_gtk_until([&] { return focused() == expected; })) << "Shift+Tab " << i << ": " << focused();
    }
  };
  start({});
  ASSERT_TRUE(main_shows("index.html"));
  ASSERT_TRUE(main_holds("document.getElementById('version').textContent !== ''"));
  tabs_through({"server", "submit"});
  stop();

  varnisk::testing::HubPeer hub;
  start(with_server(hub.ip_url()));
  ASSERT_TRUE(main_shows(hub.ip_url() + "/activity"));
  app_->tray().on_menu_event("add_account");
  ASSERT_TRUE(main_shows("index.html?add=1"));
  ASSERT_TRUE(main_holds("!document.getElementById('cancel').hidden"));
  tabs_through({"server", "submit", "cancel"});

  hub.cut("/chat", true);
  app_->tray().on_menu_event("chat");
  ASSERT_TRUE(main_shows("splash.html?error=reset"));
  for (const char* expected : {"\"now\"", "\"change\"", "\"now\"", "\"change\""}) {
    press(KEY_TAB);
    ASSERT_TRUE(spin_gtk_until([&] { return focused() == expected; })) << expected << ": " << focused();
  }
}

// The native dialogs carry the program's name as their window's title: the update check's answer
// from the tray here (the consent question and the device question go the same way).
TEST_F(GtkDesktopMainWindowTest, TheUpdateAnswerIsAWindowTitledWithTheProgramsName) {
  start({});
  app_->tray().on_menu_event("check_update");
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(spin_gtk_until([&] {
    for (GtkWindow* window : varnisk::testing::gtk_toplevels([](GtkWindow* w) { return GTK_IS_MESSAGE_DIALOG(w); })) {
      if (gtk_widget_get_mapped(GTK_WIDGET(window))) dialog = GTK_WIDGET(window);
    }
    return dialog != nullptr;
  }));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Varnisk Hub");
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
}

// LANGUAGE=de:en with LANG=en_US.UTF-8: set-up chooses German, and the connect page, the splash
// page and the About page speak it, while the engine itself goes by the English locale. The
// server's own pages are not told the program's language; a local page cannot change it.
TEST_F(GtkDesktopMainWindowTest, TheLocalPagesSpeakTheProgramsLanguageNotTheEnginesLocale) {
  varnisk::testing::ScopedEnv language("LANGUAGE", "de:en");
  varnisk::testing::ScopedEnv lang("LANG", "en_US.UTF-8");
  varnisk::testing::ScopedEnv all("LC_ALL", std::nullopt);
  varnisk::testing::ScopedEnv messages("LC_MESSAGES", std::nullopt);
  ui_language_ = state::choose_ui_language(state::process_environment());
  ASSERT_EQ(ui_language_, state::kGerman);

  start({});
  ASSERT_TRUE(main_shows("index.html"));
  EXPECT_TRUE(main_holds("document.querySelector('h1').textContent === 'Mit Varnisk Hub verbinden'"));
  EXPECT_TRUE(main_holds("document.documentElement.lang === 'de'"));
  EXPECT_EQ(main_value("navigator.language.slice(0, 2)"), "\"en\"");  // what the pages went by before
  EXPECT_EQ(main_value("(window.__varniskLanguage = 'en', window.__varniskLanguage)"), "\"de\"");
  stop();

  // An http port given as https: the splash page in its error state.
  varnisk::testing::HttpPeer plain;
  start(with_server("https://127.0.0.1:" + std::to_string(plain.port())));
  ASSERT_TRUE(main_shows("splash.html?error=tls"));
  EXPECT_TRUE(main_holds("document.getElementById('status').textContent === "
                         "'Es konnte keine sichere Verbindung (HTTPS) zum Server hergestellt werden.'"));
  EXPECT_TRUE(main_holds("document.getElementById('change').textContent === 'Server ändern'"));
  EXPECT_TRUE(main_holds("document.documentElement.lang === 'de'"));

  ASSERT_TRUE(open_about());
  EXPECT_TRUE(about_holds("document.getElementById('logs').textContent === 'Protokollordner öffnen'"));
  EXPECT_TRUE(about_holds("document.querySelector('dt').textContent === 'Version' && "
                          "document.querySelectorAll('dt')[1].textContent === 'Plattform'"));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(desktop_->native_window("about"))), "Über — Varnisk Hub");
  stop();

  varnisk::testing::HubPeer hub;
  start(with_server(hub.ip_url()));
  ASSERT_TRUE(main_shows(hub.ip_url() + "/activity"));
  EXPECT_EQ(main_value("typeof window.__varniskLanguage"), "\"undefined\"");
}

// The About window in the four languages (Arabic right to left), a check's result shown: the
// result line lies inside the window and nothing scrolls; so too with a long result and with
// the window as low as a small screen's window manager may make it. Screenshots of each go to
// $VARNISK_SCREENSHOTS (the desktop check keeps them in build/desktop-check/).
TEST_F(GtkDesktopMainWindowTest, TheAboutPageShowsTheUpdateResultInsideTheWindowInEveryLanguage) {
  const std::string result_in_view =
      "(() => {"
      "  const inside = (el) => { const r = el.getBoundingClientRect();"
      "    return r.height > 0 && r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth; };"
      "  const line = document.getElementById('update-status');"
      "  return !line.hidden && inside(line) && inside(document.getElementById('update')) &&"
      "    inside(document.getElementById('logs')) && document.scrollingElement.scrollTop === 0 &&"
      "    document.querySelector('main').scrollTop === 0 &&"
      "    document.scrollingElement.scrollHeight <= innerHeight;"
      "})()";
  const auto screenshot = [&](const std::string& name) {
    if (const auto folder = varnisk::testing::screenshot_folder()) {
      EXPECT_TRUE(varnisk::testing::save_view_snapshot(desktop_->native_window("about"), *folder + "/" + name))
          << name;
    }
  };
  varnisk::testing::HubPeer hub;
  for (const std::uint8_t language : {state::kTurkish, state::kEnglish, state::kGerman, state::kArabic}) {
    const std::string code(state::ui_language_code(language));
    SCOPED_TRACE(code);
    ui_language_ = language;
    start(with_server(hub.ip_url()));
    ASSERT_TRUE(open_about());
    EXPECT_TRUE(about_holds("document.documentElement.lang === '" + code + "'"));
    // The check itself, from the page's button: the fixture has no update to offer.
    ASSERT_EQ(page_value(*desktop_, "about", "document.getElementById('update').click(), true"), "true");
    ASSERT_TRUE(about_holds("!document.getElementById('update').disabled && "
                            "!document.getElementById('update-status').hidden"));
    EXPECT_TRUE(about_holds("document.getElementById('update-status').textContent.startsWith("
                            "VarniskLocal.msg('" + code + "', 'updFailed'))"));
    EXPECT_TRUE(about_holds(result_in_view));
    screenshot("about-" + code + ".png");

    // A longer result: an installation that failed on the package's signature.
    desktop_->emit("varnisk://update", R"({"phase": "install_failed", "reason": "signature"})", "about");
    ASSERT_TRUE(about_holds("document.getElementById('update-status').textContent.includes(VarniskLocal.msg('" +
                            code + "', 'updErr_signature'))"));
    EXPECT_TRUE(about_holds(result_in_view));

    // A window as low as a small screen leaves it.
    GtkWindow* window = GTK_WINDOW(desktop_->native_window("about"));
    gtk_window_resize(window, shell::kAboutWidth, shell::kAboutMinHeight);
    ASSERT_TRUE(about_holds("innerHeight === " + std::to_string(shell::kAboutMinHeight)));
    EXPECT_TRUE(about_holds(result_in_view));
    screenshot("about-" + code + "-low.png");
    stop();
  }
}

}  // namespace
}  // namespace varnisk::platform::gtk
