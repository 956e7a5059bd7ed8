/*
 * Runs the real AppShell over a headless desktop, so that navigation, pop-ups, downloads and
 * closing can be played through without a display. Desktop events reach the shell through a
 * handler, and its answer decides whether the desktop goes ahead. What the shell does in return is
 * read from the desktop's windows, the opener, the dialogs and the shell's own records. Nothing
 * runs by itself: posted tasks wait for `run_posted` and delayed ones for `fire_timers`, so a test
 * chooses the moment at which they take effect.
 */
#include "shell/app_shell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/headless/headless_desktop.h"
#include "platform/headless/headless_dialogs.h"
#include "platform/headless/headless_opener.h"
#include "support/log_capture.h"
#include "support/seam_fakes.h"
#include "support/state_fixture.h"

namespace varnisk::shell {
namespace {

namespace fs = std::filesystem;
using platform::PageLoad;
using platform::headless::HeadlessDesktop;
using platform::headless::MessageAnswer;

struct Notice {
  std::string tag, title, body;
};

// The shell over the headless desktop and a real State; the parts above the
// shell are stubbed by plain fields the tests set.
class ShellHarness : public ::testing::Test {
 protected:
  // The fakes get their callbacks before the shell is built on them. The desktop's handler comes
  // last because it calls into the shell, which must exist when the first event arrives.
  void SetUp() override {
    state = varnisk::testing::make_state(folder);
    set_server("https://hub.example");
    notice_seam.on_show = [this](const std::string& tag, const std::string& title, const std::string& body) {
      notices.push_back({tag, title, body});
    };
    // The callbacks read the harness fields at the time of the call, so a test can change an owner
    // after the shell has been built.
    meetings.on_control_owner = [this] { return control_owner; };
    meetings.on_stop_remote_control = [this](const std::string& reason) { control_stops.push_back(reason); };
    meetings.on_share_panel_owner = [this] { return share_owner; };
    meetings.on_close_share_panel = [this] { ++share_closes; };
    loop.on_post_after = [this](std::chrono::milliseconds delay, std::function<void()> task) {
      // The delay is only recorded, in whole seconds, and the task is kept; no test waits for real
      // time.
      timers.push_back({std::chrono::duration_cast<std::chrono::seconds>(delay), std::move(task)});
    };
    loop.on_post = [this](std::function<void()> task) { posted.push_back(std::move(task)); };
    session.on_session_running = [this] { return session_running; };
    shell = std::make_unique<AppShell>(*state, desktop, opener, dialogs, notice_seam, meetings, loop, session, tray);
    desktop.set_window_event_handler([this](const platform::WindowEvent& e) { return shell->on_window_event(e); });
  }

 public:
  void set_server(std::optional<std::string> server) {
    state->settings.with([&](state::Settings& s) { s.server = std::move(server); });
  }
  // The memory saver's conditions: the setting, a running session, the connection.
  void arm_memory_saver(bool connected) {
    // Settings, session and connection are three separate sources that the shell consults, so all
    // of them are set here. Passing false leaves just the connection missing.
    state->settings.with([](state::Settings& s) { s.memory_saver = true; });
    session_running = true;
    state->conn_state.set(connected ? state::ConnState::connected : state::ConnState::offline);
  }
  void run_posted() {
    while (!posted.empty()) {
      // The task leaves the queue before it runs, because it may post another one and so move the
      // vector's storage. Tasks added that way still run in this same call.
      auto task = std::move(posted.front());
      posted.erase(posted.begin());
      task();
    }
  }
  void fire_timers() {
    // The list is moved out first, so a timer set by a due task waits for the next call. The
    // delays are ignored: everything pending fires.
    auto due = std::move(timers);
    timers.clear();
    for (auto& [delay, task] : due) task();
  }

  varnisk::testing::TempFolder folder;
  std::unique_ptr<state::State> state;
  bool session_running = false;
  HeadlessDesktop desktop;
  platform::headless::HeadlessOpener opener;
  platform::headless::HeadlessDialogs dialogs;
  varnisk::testing::FakeMeetingWindows meetings;
  varnisk::testing::FakeNotices notice_seam;
  varnisk::testing::FakeMainLoop loop;
  varnisk::testing::FakeRunningSession session;
  varnisk::testing::FakeTrayIcon tray;
  // Declared after the State and the fakes it was built on, so it is destroyed before them.
  std::unique_ptr<AppShell> shell;
  std::optional<std::string> control_owner, share_owner;
  int share_closes = 0;
  std::vector<Notice> notices;
  std::vector<std::string> control_stops;
  std::vector<std::pair<std::chrono::seconds, std::function<void()>>> timers;
  std::vector<std::function<void()>> posted;
};

TEST_F(ShellHarness, AppWindowsHaveTheSizeTitleAndNumbers) {
  state->brand_title.set("Org");
  ASSERT_TRUE(shell->build_app_window("main", "index.html?add=1"));
  const auto* main = desktop.window("main");
  ASSERT_TRUE(main);
  // An address without a scheme is taken as one of the program's own pages and resolved against
  // its local origin, with the query kept.
  EXPECT_EQ(main->url, "varnisk://localhost/index.html?add=1");
  EXPECT_EQ(main->title, "Org");
  EXPECT_EQ(main->options.width, 1280);
  EXPECT_EQ(main->options.height, 820);
  EXPECT_EQ(main->options.min_width, 900);
  EXPECT_EQ(main->options.min_height, 560);

  // Server windows are labelled "w" plus a running number, while the main window keeps its fixed
  // label and uses up no number.
  ASSERT_TRUE(shell->open_server_url_window("/mail"));
  ASSERT_TRUE(shell->open_server_url_window("/chat"));
  EXPECT_EQ(desktop.window("w1")->url, "https://hub.example/mail");
  EXPECT_EQ(desktop.window("w2")->url, "https://hub.example/chat");
}

TEST_F(ShellHarness, OpenServerUrlWindowRefusals) {
  EXPECT_EQ(shell->open_server_url_window("mail").error(), "invalid path");
  // A path starting with two slashes would be read as another host, so a leading slash alone is
  // not enough.
  EXPECT_EQ(shell->open_server_url_window("//x").error(), "invalid path");
  set_server(std::nullopt);
  EXPECT_EQ(shell->open_server_url_window("/mail").error(), "no server");
  // The path and the server are checked before a number is taken, so these refusals leave the
  // counter at 0.
  EXPECT_EQ(shell->records().window_counter.load(), 0u);  // no number taken
  set_server("https://hub.example");
  // This failure comes later, after the number 1 has been taken, which is why the next window is
  // w2.
  desktop.fail_next_create("boom");
  EXPECT_EQ(shell->open_server_url_window("/mail").error(), "boom");
  ASSERT_TRUE(shell->open_server_url_window("/mail"));
  EXPECT_TRUE(desktop.has_window("w2"));  // a failed attempt still used its number
}

TEST_F(ShellHarness, ReopenRecordsFileWindowsOnlyForFileAddresses) {
  shell->reopen_app_window("https://hub.example/api/v1/x");
  shell->reopen_app_window("https://hub.example/apix");
  shell->reopen_app_window("https://hub.example/API/v1");
  // All three windows open, but only w1 shows a file address: "/apix" merely begins like "/api/",
  // and "/API/" differs in case.
  EXPECT_EQ(shell->records().file_windows.copy(), (std::set<std::string>{"w1"}));
  desktop.fail_next_create("no display");
  shell->reopen_app_window("https://hub.example/api/v1/y");
  // The failed window would have been w4. A record for a window that never opened would have no
  // close event to remove it.
  EXPECT_FALSE(shell->records().file_windows.copy().contains("w4"));
}

TEST_F(ShellHarness, NavigationOutcomesInAWindow) {
  ASSERT_TRUE(shell->build_app_window("main", "https://hub.example/mail"));
  // `user_navigate` returns whether the load may go ahead. A refused address leaves the page as it
  // was, though the shell may have handled the link in another way.
  EXPECT_TRUE(desktop.user_navigate("main", "https://hub.example/chat"));
  EXPECT_FALSE(desktop.user_navigate("main", "https://elsewhere.example/"));
  EXPECT_FALSE(desktop.user_navigate("main", "file:///etc/passwd"));
  EXPECT_EQ(desktop.window("main")->url, "https://hub.example/chat");
  // A mail link is routed to the compose page in place of the page that held it.
  EXPECT_FALSE(desktop.user_navigate("main", "mailto:a@b.example"));
  EXPECT_EQ(desktop.window("main")->url, "https://hub.example/mail?compose=1&to=a%40b.example");
  // The foreign web page went to the browser, but the file address did not: it was refused without
  // being passed on.
  EXPECT_EQ(opener.opened_urls(), std::vector<std::string>{"https://elsewhere.example/"});

  // Loads nobody clicked (a third-party frame, a script) are refused without opening anything.
  EXPECT_FALSE(shell->on_app_navigation("main", "https://frame.example/embed", false));
  EXPECT_FALSE(shell->on_app_navigation("main", "mailto:x@y.example", false));
  // The server's own address may load without a click; the last argument matters for addresses
  // that would otherwise leave the window.
  EXPECT_TRUE(shell->on_app_navigation("main", "https://hub.example/frame", false));
  EXPECT_EQ(opener.opened_urls().size(), 1u);
  EXPECT_EQ(desktop.window("main")->url, "https://hub.example/mail?compose=1&to=a%40b.example");
}

TEST_F(ShellHarness, NavigationOfTheControlOwnerStopsRemoteControl) {
  ASSERT_TRUE(shell->build_app_window("main", "https://hub.example/mail"));
  ASSERT_TRUE(shell->build_app_window("w1", "https://hub.example/mail"));
  // Control belongs to w1, so moving main must not end it. Only the owner's own navigation does,
  // since the page that held control is then gone.
  control_owner = "w1";
  desktop.user_navigate("main", "https://hub.example/chat");
  EXPECT_TRUE(control_stops.empty());
  desktop.user_navigate("w1", "https://hub.example/chat");
  EXPECT_EQ(control_stops, std::vector<std::string>{"navigation"});
}

TEST_F(ShellHarness, PopupsOpenWindowsOrReplaceThePage) {
  ASSERT_TRUE(shell->build_app_window("main", "https://hub.example/mail"));
  // An ordinary page asking for a new window with another ordinary page gets its own content
  // replaced, so no w1 appears.
  desktop.request_new_window("main", "https://hub.example/mail/2");
  run_posted();
  EXPECT_EQ(desktop.window("main")->url, "https://hub.example/mail/2");
  EXPECT_FALSE(desktop.has_window("w1"));

  // With the meeting mark, replacing the page would end the meeting, so the same kind of request
  // now opens a window of its own.
  shell->records().meeting_windows.with([](auto& labels) { labels.insert("main"); });
  desktop.request_new_window("main", "https://hub.example/meet/x/info");
  run_posted();
  ASSERT_TRUE(desktop.has_window("w1"));
  EXPECT_EQ(desktop.window("w1")->url, "https://hub.example/meet/x/info");

  // A file address gets its own window even from an unmarked one, and the new window is recorded
  // as a file window.
  desktop.request_new_window("w1", "https://hub.example/api/v1/file");
  run_posted();
  ASSERT_TRUE(desktop.has_window("w2"));
  EXPECT_TRUE(shell->records().file_windows.copy().contains("w2"));
}

TEST_F(ShellHarness, FramesLoadAsInABrowserButLocalPagesOnlyInsideLocalPages) {
  ASSERT_TRUE(shell->build_app_window("main", "https://hub.example/mail"));
  struct Case {
    const char* url;
    bool loads;
  } cases[] = {
      {"https://maps.example/embed?q=1", true},   // another site's frame in the server's page
      {"http://video.example/player", true},
      {"data:text/html,<b>x</b>", true},
      {"https://hub.example/editor", true},
      {"about:blank", true},
      {"varnisk://localhost/index.html", false},  // the program's pages never inside a remote page
      {"varnisk://localhost/reply.html?key=chat:c1", false},
      {"file:///etc/passwd", false},
  };
  // The result says whether the frame may load. A refused frame has no other effect, unlike a
  // refused page navigation, which may open the browser or route a mail link.
  for (const auto& c : cases) EXPECT_EQ(desktop.frame_navigate("main", c.url), c.loads) << c.url;
  EXPECT_TRUE(opener.opened_urls().empty());  // frames never open the browser
  EXPECT_EQ(desktop.window("main")->url, "https://hub.example/mail");  // no link routed

  // The same local origin is accepted here because the surrounding page is local too.
  ASSERT_TRUE(shell->build_app_window("w1", "index.html"));
  EXPECT_TRUE(desktop.frame_navigate("w1", "varnisk://localhost/about.html"));
}

TEST_F(ShellHarness, TheServersPagesOpenWindowsByThemselvesOtherFramesOnlyWhenTheUserAsks) {
  ASSERT_TRUE(shell->build_app_window("main", "https://hub.example/mail"));
  // The last two arguments say whether the user clicked and which origin the asking frame has.
  // Here nobody clicked, but the frame belongs to the server.
  desktop.request_new_window("main", "https://hub.example/api/v1/report", false, "https://hub.example");
  run_posted();
  EXPECT_TRUE(desktop.has_window("w1"));
  // The server's frame may also send a foreign address to the browser without a click; the
  // target's origin does not matter, only who asks.
  desktop.request_new_window("main", "https://docs.example/guide", false, "https://hub.example");
  EXPECT_EQ(opener.opened_urls(), std::vector<std::string>{"https://docs.example/guide"});

  // A third-party frame, or a frame the engine cannot name, without a click: nothing at all.
  desktop.request_new_window("main", "https://ads.example/win", false, "https://ads.example");
  // The target is the server's own, but the asking frame is unknown, and an empty origin must not
  // pass for the server.
  desktop.request_new_window("main", "https://hub.example/api/v1/other", false, "");
  desktop.request_new_window("main", "mailto:a@b.example", false, "https://ads.example");
  run_posted();
  EXPECT_FALSE(desktop.has_window("w2"));
  EXPECT_EQ(opener.opened_urls().size(), 1u);
  EXPECT_EQ(desktop.window("main")->url, "https://hub.example/mail");  // no link routed

  // The same frame's link that the user clicked goes where the rules send it.
  desktop.request_new_window("main", "https://ads.example/win", true, "https://ads.example");
  EXPECT_EQ(opener.opened_urls().back(), "https://ads.example/win");
}

TEST_F(ShellHarness, CameraAndMicrophoneAskTheUserOnceForTheServerAndNeverForOthers) {
  dialogs.script_message_answers({MessageAnswer::Hold, MessageAnswer::Hold, MessageAnswer::Hold});  // questions stay open until answered
  ASSERT_TRUE(shell->build_app_window("main", "https://hub.example/meet/abc"));
  std::vector<bool> answers;
  auto record = [&](bool allowed) { answers.push_back(allowed); };
  // After the origin come the two capture devices and then the screen, so this asks for camera and
  // microphone together.
  const platform::MediaRequest devices{"https://hub.example", true, true, false};

  // A foreign origin is answered with no at once, and the user is not even asked.
  desktop.request_media("main", {"https://ads.example", true, true, false}, record);
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_TRUE(dialogs.messages().empty());

  desktop.request_media("main", devices, record);
  // The second request joins the open question instead of being refused, so it also waits for that
  // one answer.
  desktop.request_media("main", devices, record);  // while the question is open: no second one
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0].title, "Camera and microphone");
  EXPECT_EQ(dialogs.messages()[0].message, "https://hub.example wants to use your camera and microphone.");
  EXPECT_EQ(dialogs.messages()[0].parent_label, "main");
  EXPECT_EQ(dialogs.messages()[0].answer_delay, platform::kConsentAnswerDelay);  // no click run answers it
  dialogs.answer_held_message(true);
  // One answer settles both waiting requests; the leading false is the foreign frame's.
  EXPECT_EQ(answers, (std::vector<bool>{false, true, true}));
  desktop.request_media("main", devices, record);  // remembered
  EXPECT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(answers.back(), true);

  // Another server: asked again, and its answer is its own.
  set_server("https://other.example");
  desktop.request_media("main", devices, record);
  // The earlier yes does not outlive the change of server: the origin is checked against the
  // current server before any remembered answer counts.
  EXPECT_EQ(answers.back(), false);  // the old server is another origin now
  desktop.request_media("main", {"https://other.example", true, false, false}, record);
  ASSERT_EQ(dialogs.messages().size(), 2u);
  dialogs.answer_held_message(false);
  EXPECT_EQ(answers.back(), false);

  // A screen share is asked every time.
  desktop.request_media("main", {"https://other.example", false, false, true}, record);
  ASSERT_EQ(dialogs.messages().size(), 3u);
  EXPECT_EQ(dialogs.messages()[2].message, "https://other.example wants to share your screen.");
  EXPECT_EQ(dialogs.messages()[2].answer_delay, platform::kConsentAnswerDelay);
  dialogs.answer_held_message(true);
  EXPECT_EQ(answers.back(), true);
}

TEST_F(ShellHarness, PageLoadsRememberServerPagesOnly) {
  ASSERT_TRUE(shell->build_app_window("w2", "https://hub.example/mail"));
  desktop.page_finished("w2", "https://hub.example/mail?id=1");
  // This address is on the server but is a picture and not a page, so returning to it later would
  // be useless. The next one is a page, but of another host; neither may overwrite the remembered
  // address.
  desktop.page_finished("w2", "https://hub.example/branding/logo.png");
  desktop.page_finished("w2", "https://other.example/");
  EXPECT_EQ(shell->records().last_app_urls.copy().at("w2"), "https://hub.example/mail?id=1");
}

// A server page that fails to load gives way to the splash page in its error state, in the window
// where it failed (the main window tries the server again; another window its own address); every
// failure is logged with the engine's words and the address without its query.
TEST_F(ShellHarness, AServerPageThatFailsToLoadGivesWayToTheErrorPage) {
  using platform::LoadFailure;
  struct Case {
    std::string label;
    std::string url;
    LoadFailure reason;
    std::optional<std::string> shown;  // the window's page afterwards; none: the engine's own stays
  };
  // The expected pages show how each reason becomes a short word in the splash address. For w1 the
  // failed address is passed along, escaped as a whole, so that its own "?" and "=" cannot be
  // taken for parts of the splash query. The last two rows differ from the server in host and in
  // scheme, and either one is enough to leave the page alone.
  const std::vector<Case> cases = {
      {"main", "https://hub.example/activity", LoadFailure::Tls, "varnisk://localhost/splash.html?error=tls"},
      {"main", "https://hub.example/chat?c=a&code=secret", LoadFailure::Certificate,
       "varnisk://localhost/splash.html?error=certificate"},
      {"main", "https://hub.example/", LoadFailure::Refused, "varnisk://localhost/splash.html?error=refused"},
      {"main", "https://hub.example/mail", LoadFailure::Reset, "varnisk://localhost/splash.html?error=reset"},
      {"main", "https://hub.example/mail", LoadFailure::TimedOut, "varnisk://localhost/splash.html?error=timeout"},
      {"main", "https://hub.example/mail", LoadFailure::NameNotFound, "varnisk://localhost/splash.html?error=dns"},
      {"main", "https://hub.example/mail", LoadFailure::Network, "varnisk://localhost/splash.html?error=network"},
      {"w1", "https://hub.example/mail?id=7", LoadFailure::Reset,
       "varnisk://localhost/splash.html?error=reset&retry=https%3A%2F%2Fhub.example%2Fmail%3Fid%3D7"},
      // Not the server's page: the engine's own line stays.
      {"main", "https://other.example/", LoadFailure::Tls, std::nullopt},
      {"main", "http://hub.example/activity", LoadFailure::Refused, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " " + c.url);
    varnisk::testing::LogCapture log;
    // Most rows use the same label, so the window of the row before has to go for the next to
    // start on a fresh page.
    if (desktop.has_window(c.label)) {
      ASSERT_TRUE(desktop.destroy(c.label));
    }
    ASSERT_TRUE(shell->build_app_window(c.label, "https://hub.example/activity"));
    // Set by hand, so that the check below can show the failure cleared it. Left on, a later
    // navigation would run a script in a web app that is not loaded.
    state->web_app_ready = true;
    const bool replaced = desktop.page_failed(c.label, {c.url, c.reason, "Unacceptable TLS certificate"});
    EXPECT_EQ(replaced, c.shown.has_value());
    // The shell's answer comes at once, but the replacement page may be loaded by a posted task,
    // so the queue is run before the address is read.
    run_posted();
    EXPECT_EQ(desktop.window(c.label)->url, c.shown.value_or("https://hub.example/activity"));
    if (c.shown && c.label == "main") {
      EXPECT_FALSE(state->web_app_ready);
    }
    const std::string where = c.url.substr(0, c.url.find('?'));
    // Comparing the full list also rules out a second line, and the rows whose page was not
    // replaced must log as well.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN varnisk::app: sayfa yüklenemedi: " + where +
                                                    ": Unacceptable TLS certificate"});
  }
  // Without a server nothing is the server's page.
  set_server(std::nullopt);
  EXPECT_FALSE(desktop.page_failed("main", {"https://hub.example/activity", LoadFailure::Tls, "x"}));
}

TEST_F(ShellHarness, FileAddressInAPageWindowMovesToItsOwnWindow) {
  ASSERT_TRUE(shell->build_app_window("main", "https://hub.example/mail"));
  // A finished load is what the shell remembers; this address is where main returns after the file
  // address took its place.
  desktop.page_finished("main", "https://hub.example/mail");
  shell->records().meeting_windows.with([](auto& labels) { labels.insert("main"); });
  // The window is given a meeting mark and a share panel, so the test can see both end as soon as
  // the file address starts to load, before any posted task runs.
  share_owner = "main";
  // The load has already begun, so it cannot just be refused: main goes back to its remembered
  // page and the file address moves to a new window.
  desktop.page_started("main", "https://hub.example/jmap/download/a/b");
  EXPECT_FALSE(shell->records().meeting_windows.copy().contains("main"));
  EXPECT_EQ(share_closes, 1);
  run_posted();
  EXPECT_EQ(desktop.window("main")->url, "https://hub.example/mail");
  ASSERT_TRUE(desktop.has_window("w1"));
  EXPECT_EQ(desktop.window("w1")->url, "https://hub.example/jmap/download/a/b");
  EXPECT_TRUE(shell->records().file_windows.copy().contains("w1"));

  // Inside the file window, file addresses load freely.
  desktop.page_started("w1", "https://hub.example/api/v1/other");
  run_posted();
  EXPECT_FALSE(desktop.has_window("w2"));
}

TEST_F(ShellHarness, FileAddressWithoutARememberedPageGoesToTheServerRoot) {
  // The splash page is local and no server page has finished here, so there is no remembered
  // address to go back to.
  ASSERT_TRUE(shell->build_app_window("main", "varnisk://localhost/splash.html"));
  desktop.page_started("main", "https://hub.example/api/v1/f");
  run_posted();
  EXPECT_EQ(desktop.window("main")->url, "https://hub.example/");
  EXPECT_TRUE(desktop.has_window("w1"));
}

TEST_F(ShellHarness, DownloadsGetFreeNamesAndNotices) {
  const fs::path dir = folder / "Downloads";
  fs::create_directories(dir);
  desktop.set_downloads_dir(dir.string());
  ASSERT_TRUE(shell->build_app_window("main", "https://hub.example/mail"));
  // The folder part of the proposal is dropped and the characters ":" and "?" are removed, so
  // "/tmp/report: Q3?.pdf" becomes "report Q3.pdf".
  EXPECT_EQ(desktop.start_download("main", "https://hub.example/x", "/tmp/report: Q3?.pdf"),
            (dir / "report Q3.pdf").string());
  // The name is taken by the first download although that has not finished, so the number goes in
  // front of the extension.
  EXPECT_EQ(desktop.start_download("main", "https://hub.example/x", "/tmp/report: Q3?.pdf"),
            (dir / "report Q3 (1).pdf").string());
  // With nothing proposed, the last segment of the address gives the name.
  EXPECT_EQ(desktop.start_download("main", "https://hub.example/files/notes", ""), (dir / "notes").string());
  desktop.finish_download("main", "https://hub.example/x", (dir / "report Q3.pdf").string(), true);
  // A failed download may come without a path, and then the notice has an empty body.
  desktop.finish_download("main", "https://hub.example/x", std::nullopt, false);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].tag, "download");
  EXPECT_EQ(notices[0].title, "Downloaded");
  EXPECT_EQ(notices[0].body, "report Q3.pdf");
  EXPECT_EQ(notices[1].title, "Download failed");
  EXPECT_EQ(notices[1].body, "");

  // With no downloads folder known, the proposed path is used unchanged, folder included.
  desktop.set_downloads_dir(std::nullopt);
  EXPECT_EQ(desktop.start_download("main", "https://hub.example/x", "/tmp/proposed.bin"), "/tmp/proposed.bin");
}

TEST_F(ShellHarness, AConfiguredButMissingDownloadsFolderIsMadeForTheUserAlone) {
  // Neither "home" nor "Downloads" exists yet, so the whole chain has to be created.
  const fs::path dir = folder / "home" / "Downloads";
  desktop.set_downloads_dir(dir.string());
  ASSERT_TRUE(shell->build_app_window("main", "https://hub.example/mail"));
  EXPECT_EQ(desktop.start_download("main", "https://hub.example/x", "/tmp/a.pdf"), (dir / "a.pdf").string());
  // The folder must have exactly the owner's read, write and search rights. The mask keeps special
  // bits out of the comparison.
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  // The file exists from the start of the download, which reserves its name against a second one
  // starting meanwhile.
  EXPECT_TRUE(fs::is_regular_file(dir / "a.pdf"));

  // A file where the folder should be: the download is refused, the file stays.
  varnisk::testing::TempFolder::write(folder / "plain", "x");
  desktop.set_downloads_dir((folder / "plain" / "Downloads").string());
  // An empty path tells the desktop to refuse the download; it is not a file name.
  EXPECT_EQ(desktop.start_download("main", "https://hub.example/x", "/tmp/b.pdf"), "");
  EXPECT_EQ(varnisk::testing::TempFolder::read(folder / "plain"), "x");
}

TEST_F(ShellHarness, ClosingMainHidesItWithOneNoticePerRun) {
  shell->show_main_window();
  ASSERT_TRUE(desktop.has_window("main"));
  EXPECT_EQ(desktop.window("main")->url, "varnisk://localhost/splash.html");
  // Closing twice separates what happens on every close, the hidden event, from what happens once
  // per run, the notice.
  desktop.user_close("main");
  desktop.user_close("main");
  ASSERT_TRUE(desktop.has_window("main"));
  EXPECT_FALSE(desktop.window("main")->visible);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].tag, "hint");
  EXPECT_EQ(notices[0].title, "Varnisk Hub keeps running in the background");
  EXPECT_EQ(notices[0].body, "You will keep getting notifications for new messages.");
  ASSERT_EQ(desktop.events().size(), 2u);
  EXPECT_EQ(desktop.events()[0].event, "varnisk://hidden");
  EXPECT_EQ(desktop.events()[0].payload, "null");
  EXPECT_TRUE(timers.empty());  // no memory saver without a session
}

TEST_F(ShellHarness, OtherWindowsCloseAndTheirRecordsGo) {
  ASSERT_TRUE(shell->build_app_window("w1", "https://hub.example/meet/a"));
  // Every kind of record is filled for w1 first, since an empty one at the end would otherwise
  // prove nothing. Leftover records would apply to a later window with the same label.
  shell->records().meeting_windows.with([](auto& labels) { labels.insert("w1"); });
  shell->records().file_windows.with([](auto& labels) { labels.insert("w1"); });
  desktop.page_finished("w1", "https://hub.example/meet/a");
  share_owner = "w1";
  desktop.user_close("w1");
  EXPECT_FALSE(desktop.has_window("w1"));
  EXPECT_EQ(share_closes, 1);
  EXPECT_TRUE(shell->records().meeting_windows.copy().empty());
  EXPECT_TRUE(shell->records().file_windows.copy().empty());
  EXPECT_TRUE(shell->records().last_app_urls.copy().empty());

  platform::WindowOptions banner;
  // The banner is created directly on the desktop and not by the shell; its label alone makes
  // closing it end the remote control.
  banner.label = "control-banner";
  ASSERT_TRUE(desktop.create_window(banner, {}));
  desktop.user_close("control-banner");
  EXPECT_EQ(control_stops, std::vector<std::string>{"banner"});
}

// `arrange` runs after the window was hidden and its timer set, but before the timer fires, so
// each row changes one condition during the wait.
struct SaverCase {
  const char* name;
  std::function<void(ShellHarness&)> arrange;
  bool unloaded;
};

TEST_F(ShellHarness, MemorySaverUnloadsOnlyAnIdleHiddenConnectedMainWindow) {
  // The "idle" row changes nothing and is the control case: without it, a saver that never unloads
  // would pass every other row. It comes last so that main is gone for the check after the loop.
  const SaverCase cases[] = {
      {"answered call", [](ShellHarness& h) { h.shell->records().answered_calls.with([](auto& c) { c.insert("c1"); }); }, false},
      {"meeting mark", [](ShellHarness& h) { h.shell->records().meeting_windows.with([](auto& labels) { labels.insert("main"); }); }, false},
      {"meeting page", [](ShellHarness& h) { h.desktop.user_navigate("main", "https://hub.example/meeting"); }, false},
      {"m page", [](ShellHarness& h) { h.desktop.user_navigate("main", "https://hub.example/m/abc"); }, false},
      {"shown again", [](ShellHarness& h) { h.shell->show_main_window(); }, false},
      {"offline", [](ShellHarness& h) { h.arm_memory_saver(false); }, false},
      {"url unreadable", [](ShellHarness& h) { h.desktop.fail_current_url(true); }, false},
      {"idle", [](ShellHarness&) {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (desktop.has_window("main")) {
      ASSERT_TRUE(desktop.destroy("main"));
    }
    // Undoes what earlier rows arranged, so that a window kept open is kept by its own row's
    // condition and not by a leftover.
    desktop.fail_current_url(false);
    shell->records().meeting_windows.with([](auto& labels) { labels.clear(); });
    shell->records().answered_calls.with([](auto& calls) { calls.clear(); });
    // Must come before the close, because a close without a running session sets no timer.
    arm_memory_saver(true);
    ASSERT_TRUE(shell->build_app_window("main", "https://hub.example/mail"));
    desktop.user_close("main");
    ASSERT_EQ(timers.size(), 1u);
    // The wait is 300 seconds, that is five minutes.
    EXPECT_EQ(timers[0].first, std::chrono::seconds(300));
    c.arrange(*this);
    // The conditions have to be checked again now and not only when the window was hidden, since
    // every row but the last became unsuitable in between.
    fire_timers();
    EXPECT_EQ(!desktop.has_window("main"), c.unloaded);
  }
  // Showing an unloaded main window builds it anew, starting from the splash page because its old
  // page was not kept.
  shell->show_main_window();
  EXPECT_EQ(desktop.window("main")->url, "varnisk://localhost/splash.html");
}

TEST_F(ShellHarness, NavigateMainWindow) {
  shell->navigate_main_window("/chat");  // no window yet: built at the page
  EXPECT_EQ(desktop.window("main")->url, "https://hub.example/chat");

  // With the web app ready, the shell runs a script in the page instead of loading an address, so
  // the app can change its view without a reload.
  state->web_app_ready = true;
  shell->navigate_main_window("/mail?x=\"1\"");
  ASSERT_EQ(desktop.window("main")->evaluated.size(), 1u);
  // Path and full address go in as quoted script strings: the quotes in x="1" are escaped, or they
  // would end the string early. The second half is the fallback for a page without the navigation
  // function.
  EXPECT_EQ(desktop.window("main")->evaluated[0],
            "window.__varniskNavigate ? window.__varniskNavigate(\"/mail?x=\\\"1\\\"\") : "
            "window.location.assign(\"https://hub.example/mail?x=\\\"1\\\"\")");

  // The splash page has no web app to take the script, so the window itself is sent to the full
  // address.
  desktop.user_navigate("main", "varnisk://localhost/splash.html");
  shell->navigate_main_window("/activity");
  EXPECT_EQ(desktop.window("main")->url, "https://hub.example/activity");

  // Hidden first, so that a refused path can be seen to leave the window hidden as well as on its
  // page.
  ASSERT_TRUE(desktop.hide("main"));
  shell->navigate_main_window("//evil.example");
  EXPECT_FALSE(desktop.window("main")->visible);  // nothing at all happens

  // Without a server the path cannot be resolved, so the new window opens on the local index page
  // and the path is dropped.
  set_server(std::nullopt);
  ASSERT_TRUE(desktop.destroy("main"));
  shell->navigate_main_window("/chat");
  EXPECT_EQ(desktop.window("main")->url, "varnisk://localhost/index.html");
}

TEST_F(ShellHarness, ShortcutTogglesTheMainWindow) {
  // The first press finds no main window and has to build one instead of toggling.
  shell->on_global_shortcut("CommandOrControl+Shift+H", platform::ShortcutState::Pressed);
  ASSERT_TRUE(desktop.has_window("main"));
  ASSERT_TRUE(desktop.focus("main"));
  // Letting go of the keys must do nothing, or every use of the shortcut would toggle twice and
  // end where it began.
  shell->on_global_shortcut("CommandOrControl+Shift+H", platform::ShortcutState::Released);
  EXPECT_TRUE(desktop.window("main")->visible);
  shell->on_global_shortcut("CommandOrControl+Shift+H", platform::ShortcutState::Pressed);
  EXPECT_FALSE(desktop.window("main")->visible);
  shell->on_global_shortcut("CommandOrControl+Shift+H", platform::ShortcutState::Pressed);
  EXPECT_TRUE(desktop.window("main")->visible);
  EXPECT_TRUE(desktop.window("main")->focused);
  // The other key combination goes through the same entry point but ends the remote control, with
  // its own reason, and leaves the window alone.
  shell->on_global_shortcut("CommandOrControl+Alt+Shift+X", platform::ShortcutState::Pressed);
  EXPECT_EQ(control_stops, std::vector<std::string>{"hotkey"});
}

}  // namespace
}  // namespace varnisk::shell
