// Remote control on the headless desktop: consent through the scripted
// dialog, the banner, the stop shortcut, the controller's input, the idle
// watchdog on a manual clock, and every way a session ends.
#include "meetings/remote_control.h"

#include <gtest/gtest.h>

#include "platform/headless/headless_dialogs.h"
#include "platform/headless/headless_shortcuts.h"
#include "platform/headless/recording_injector.h"
#include "state/texts.h"
#include "support/bounded_wait.h"
#include "support/meeting_windows.h"

namespace varnisk::meetings {
namespace {

using namespace std::chrono_literals;
using platform::headless::MessageAnswer;
using Json = core::Json;

const std::string kStop(kStopShortcut);
const std::string kBanner(kBannerLabel);

class RemoteControlTest : public varnisk::testing::MeetingWindowsTest {
 protected:
  void SetUp() override {
    MeetingWindowsTest::SetUp();
    placement.set_frame("main", {0, 0, 1280, 820});
  }

  std::optional<Result<bool>> begin(BeginRequest request, const std::string& owner = "main") {
    std::optional<Result<bool>> out;
    control.control_begin(std::move(request), owner, [&out](Result<bool> answer) { out = std::move(answer); });
    loop.drain();
    return out;
  }
  // control_begin whose dialog stays open until the test answers it; the answer outlives the call.
  std::shared_ptr<std::optional<Result<bool>>> begin_held(BeginRequest request, const std::string& owner = "main") {
    dialogs.script_message_answers({MessageAnswer::Hold});
    auto out = std::make_shared<std::optional<Result<bool>>>();
    control.control_begin(std::move(request), owner, [out](Result<bool> answer) { *out = std::move(answer); });
    loop.drain();
    return out;
  }
  // A session of controller "ab" begun from "main" with consent.
  void begin_with_consent(const std::string& controller = "ab", const std::string& owner = "main") {
    dialogs.script_message_answers({MessageAnswer::Ok});
    auto answer = begin({controller, "Ayşe", "request", 0, 0}, owner);
    ASSERT_TRUE(answer && answer->ok() && answer->value());
  }
  Status input(const std::string& controller, const std::string& ev) {
    return control.remote_input(controller, Json::parse(ev));
  }
  void advance(std::chrono::seconds by) {
    clock.advance(by);
    loop.drain();
  }
  std::vector<platform::headless::EmittedEvent> stops() const { return events_named(kControlStopEvent); }
  bool shortcut_registered() const {
    const auto& s = shortcuts.registered();
    return std::find(s.begin(), s.end(), kStop) != s.end();
  }
  std::vector<std::string> info_lines() const {
    std::vector<std::string> out;
    for (const auto& r : log.records()) {
      if (r.target == "varnisk::control") out.push_back(r.message);
    }
    return out;
  }
  // The input thread works on its own; its record is read once it holds `count` lines.
  std::vector<std::string> injected(std::size_t count) {
    varnisk::testing::wait_until([&] { return record->lines().size() >= count; }, 10s, 1ms);
    return record->lines();
  }

  std::shared_ptr<platform::headless::InjectionRecord> record =
      std::make_shared<platform::headless::InjectionRecord>();
  platform::headless::HeadlessDialogs dialogs;
  platform::headless::HeadlessShortcuts shortcuts;
  RemoteControl control{{loop, desktop, dialogs, shortcuts, placement, clock}, state::kEnglish,
                        platform::headless::recording_input_injection(record)};
};

TEST_F(RemoteControlTest, ArgumentsAreCleanedAndCheckedBeforeAnythingIsShown) {
  struct Case {
    const char* controller;
    const char* kind;
  } refused[] = {{"   ", "request"}, {"\n\x01\t", "give"}, {"ab", "Request"}, {"ab", "give "}, {"ab", ""}};
  for (const auto& c : refused) {
    auto answer = begin({c.controller, "n", c.kind, 0, 0});
    ASSERT_TRUE(answer) << c.controller << "/" << c.kind;
    EXPECT_EQ(answer->error(), "invalid") << c.controller << "/" << c.kind;
  }
  EXPECT_TRUE(dialogs.messages().empty());

  dialogs.script_message_answers({MessageAnswer::Ok});
  ASSERT_TRUE(begin({" a\nb" + std::string(250, 'c') + " ", "\x07\x1f", "give", 0, 0}));
  const auto session = control.control_session_snapshot();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->controller, "ab" + std::string(197, 'c'));  // the break removed, 200 kept, then trimmed
  EXPECT_EQ(session->name, "?");
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_NE(dialogs.messages()[0].message.find("? will take control"), std::string::npos);
}

TEST_F(RemoteControlTest, NoFittingDisplayRefusesWithoutADialogOrFocus) {
  (void)desktop.focus("w1");
  auto answer = begin({"ab", "Ayşe", "request", 1024, 768});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error(), "display");
  EXPECT_TRUE(dialogs.messages().empty());
  EXPECT_FALSE(desktop.window("main")->focused);
}

TEST_F(RemoteControlTest, ConsentStartsTheSessionWithTheBannerAndTheStopShortcut) {
  placement.set_displays({{-1920, 0, 1920, 1080, 1.0, false}, {0, 0, 2880, 1620, 1.5, true}});
  (void)desktop.focus("w1");
  dialogs.script_message_answers({MessageAnswer::Ok});
  auto answer = begin({"ctl-1", "Ayşe Öz", "request", 2880, 1620});  // the first display matches its aspect only
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_TRUE(answer->value());

  ASSERT_EQ(dialogs.messages().size(), 1u);
  const auto& box = dialogs.messages()[0];
  EXPECT_TRUE(box.warning);
  EXPECT_EQ(box.parent_label, "main");
  EXPECT_EQ(box.title, "Remote control");
  EXPECT_EQ(box.ok_label, "Give control");
  EXPECT_EQ(box.cancel_label, "Deny");
  EXPECT_EQ(box.message,
            "Ayşe Öz is requesting control of your screen. If you allow it, they can use your mouse and keyboard. "
            "Take it back at any time with Stop on the banner or the Ctrl+Alt+Shift+X shortcut.");
  EXPECT_TRUE(desktop.window("main")->focused);

  const auto session = control.control_session_snapshot();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->id, 1u);
  EXPECT_EQ(session->owner, "main");
  EXPECT_EQ(session->display, (ControlDisplay{0, 0, 2880, 1620, 1.5, true}));
  EXPECT_EQ(session->started, clock.steady_now());

  const auto* banner = desktop.window(kBanner);
  ASSERT_TRUE(banner);
  EXPECT_EQ(banner->url,
            "varnisk://localhost/control.html?lang=en&text=Ay%C5%9Fe+%C3%96z+is+controlling+your+screen"
            "&stop=Stop&hotkey=Ctrl%2BAlt%2BShift%2BX");
  EXPECT_EQ(banner->title, "Remote control");
  EXPECT_EQ(banner->options.width, 520);
  EXPECT_EQ(banner->options.height, 48);
  const auto& style = banner->options.style;
  EXPECT_FALSE(style.decorated || style.resizable || style.minimizable || style.maximizable || style.focus_on_show);
  EXPECT_TRUE(style.always_on_top && style.skip_taskbar && style.all_workspaces);
  EXPECT_EQ(placement.calls().back(), (platform::headless::PlacementCall{"move", kBanner, 1050, 9}));
  EXPECT_TRUE(shortcut_registered());
  // Whatever keys the controller leaves held, the user's shortcut must still match.
  EXPECT_EQ(shortcuts.match_of(kStop), platform::ShortcutMatch::AnyOtherModifiers);
  EXPECT_EQ(info_lines(), std::vector<std::string>{"uzaktan denetim başladı (request)"});
  EXPECT_EQ(control.control_status().dump(),
            R"({"supported":true,"reason":null,"permission":true,"hotkey":"CommandOrControl+Alt+Shift+X",)"
            R"("os":"linux","active":true})");
}

TEST_F(RemoteControlTest, DeclinedOrUnansweredChangesNothing) {
  EXPECT_EQ(control.control_status()["active"], false);
  auto declined = begin({"ab", "Ayşe", "give", 0, 0});  // the headless dialog answers cancel
  ASSERT_TRUE(declined && declined->ok());
  EXPECT_FALSE(declined->value());
  EXPECT_FALSE(control.control_session_snapshot());
  EXPECT_FALSE(desktop.has_window(kBanner));
  EXPECT_FALSE(shortcut_registered());
  EXPECT_TRUE(info_lines().empty());

  begin_with_consent();
  const auto running = control.control_session_snapshot();
  dialogs.script_message_answers({MessageAnswer::Cancel});
  auto again = begin({"other", "Ali", "request", 0, 0}, "w1");
  ASSERT_TRUE(again && again->ok());
  EXPECT_FALSE(again->value());
  // Its answer comes when the dialog goes, after this call: it must outlive the call.
  const auto held = begin_held({"other", "Ali", "request", 0, 0}, "w1");
  EXPECT_FALSE(*held);  // the dialog is open: no answer yet
  ASSERT_TRUE(dialogs.answer_held_message(std::nullopt));  // closed without an answer
  EXPECT_EQ(control.control_session_snapshot()->id, running->id);
  EXPECT_TRUE(desktop.has_window(kBanner));
  EXPECT_TRUE(shortcut_registered());
}

TEST_F(RemoteControlTest, ADialogClosedWithoutAnAnswerCountsAsDeclined) {
  dialogs.script_message_answers({MessageAnswer::Hold});
  std::optional<Result<bool>> answer;
  control.control_begin({"ab", "Ayşe", "request", 0, 0}, "main", [&](Result<bool> a) { answer = std::move(a); });
  loop.drain();
  EXPECT_FALSE(answer);
  ASSERT_TRUE(dialogs.answer_held_message(std::nullopt));
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_FALSE(answer->value());
}

// Twelve requests at once used to stack twelve consent dialogs, each a chance for a stray
// click or key to consent to the wrong one.
TEST_F(RemoteControlTest, OneConsentDialogAtATime) {
  dialogs.script_message_answers({MessageAnswer::Hold, MessageAnswer::Hold, MessageAnswer::Ok});
  // Held dialogs answer when the fixture goes: the answers must outlive this body.
  auto answers = std::make_shared<std::vector<std::optional<Result<bool>>>>(3);
  for (std::size_t i = 0; i < answers->size(); ++i) {
    control.control_begin({"ctl-" + std::to_string(i), "Ayşe", "request", 0, 0}, i == 0 ? "main" : "w1",
                          [answers, i](Result<bool> a) { (*answers)[i] = std::move(a); });
  }
  loop.drain();
  EXPECT_EQ(dialogs.messages().size(), 1u);
  EXPECT_FALSE((*answers)[0]);  // its dialog is open
  for (std::size_t i : {1u, 2u}) {
    ASSERT_TRUE((*answers)[i]) << i;
    EXPECT_EQ((*answers)[i]->error(), "busy") << i;
  }
  ASSERT_TRUE(dialogs.answer_held_message(true));
  ASSERT_TRUE((*answers)[0] && (*answers)[0]->ok() && (*answers)[0]->value());
  EXPECT_EQ(control.control_session_snapshot()->controller, "ctl-0");

  // Once answered, a request while the session runs asks again, with a dialog of its own.
  auto held = begin({"ctl-3", "Ali", "give", 0, 0}, "w1");
  EXPECT_FALSE(held);
  EXPECT_EQ(begin({"ctl-4", "Ali", "give", 0, 0}, "w1")->error(), "busy");
  ASSERT_TRUE(dialogs.answer_held_message(std::nullopt));  // gone without an answer: free again
  auto replaced = begin({"ctl-5", "Ali", "give", 0, 0}, "w1");
  ASSERT_TRUE(replaced && replaced->ok() && replaced->value());
  EXPECT_EQ(dialogs.messages().size(), 3u);
  EXPECT_EQ(control.control_session_snapshot()->controller, "ctl-5");
  EXPECT_TRUE(desktop.has_window(kBanner));
}

TEST_F(RemoteControlTest, ASecondConsentReplacesTheSessionQuietly) {
  begin_with_consent("first");
  ASSERT_TRUE(input("first", R"({"t":"kd","c":"KeyA"})"));
  ASSERT_TRUE(input("first", R"({"t":"d","x":0,"y":0,"b":2})"));
  ASSERT_EQ(injected(3).size(), 3u);  // injected before the replacement (queued input would be dropped)
  begin_with_consent("second", "w1");
  const auto session = control.control_session_snapshot();
  EXPECT_EQ(session->id, 2u);
  EXPECT_EQ(session->owner, "w1");
  EXPECT_TRUE(desktop.has_window(kBanner));
  EXPECT_TRUE(shortcut_registered());
  EXPECT_TRUE(stops().empty());  // the first owner is not told
  EXPECT_EQ(injected(6), (std::vector<std::string>{"key 30 down", "move 0 0", "button right down", "key 30 up",
                                                   "button right up", "released"}));
  EXPECT_EQ(input("first", R"({"t":"m"})").error(), "controller");
}

TEST_F(RemoteControlTest, RemoteInputChecksInOrder) {
  EXPECT_EQ(input("ab", R"({"t":"m"})").error(), "inactive");
  EXPECT_EQ(input("ab", R"({"t":"zz"})").error(), "invalid");  // read before the session is looked at
  begin_with_consent(" ab ");
  EXPECT_EQ(input(" ab ", R"({"t":"m"})").error(), "controller");
  clock.advance(100s);
  EXPECT_EQ(input("ab", R"({"t":"m","x":1.5})").error(), "invalid");
  EXPECT_EQ(control.control_session_snapshot()->last_input, control.control_session_snapshot()->started);
  EXPECT_TRUE(input("ab", R"({"t":"m","x":1,"y":1})"));
  EXPECT_EQ(control.control_session_snapshot()->last_input, clock.steady_now());
  EXPECT_EQ(injected(1), std::vector<std::string>{"move 1919 1079"});
}

// Texts used to queue by the command, 512 of them: a minute of typing no stop could cut short.
// What may wait to be typed is bounded in characters. A text beyond it used to be refused "busy",
// an answer no meeting page expects: it is shed as a burst beyond the queue is, logged, and the
// answer is null.
TEST_F(RemoteControlTest, TextBeyondWhatMayWaitToBeTypedIsShedWithANullAnswer) {
  begin_with_consent();
  record->stall_display();  // the first text stays on its way
  const auto text = [](char c) { return Json{{"t", "txt"}, {"s", std::string(kTextLimit, c)}}.dump(); };
  ASSERT_TRUE(input("ab", text('a')));
  ASSERT_TRUE(varnisk::testing::wait_until([&] { return record->waiting_on_display() == 1; }));
  ASSERT_TRUE(input("ab", text('b')));
  static_assert(2 * kTextLimit == kQueuedTextLimit);
  const auto shed_lines = [&] {
    const auto records = log.records();
    return std::count_if(records.begin(), records.end(), [](const auto& r) {
      return r.level == core::LogLevel::Warn &&
             r.message == "yazılmayı bekleyen metin sınırında (4000 karakter) metin bırakıldı";
    });
  };
  EXPECT_EQ(shed_lines(), 0);
  const Status third = input("ab", text('c'));
  EXPECT_TRUE(third) << third.error();
  EXPECT_EQ(shed_lines(), 1);
  EXPECT_TRUE(input("ab", R"({"t":"txt","s":"é"})"));  // the same run of shed texts: logged once
  EXPECT_EQ(shed_lines(), 1);
  EXPECT_TRUE(input("ab", R"({"t":"m"})"));  // pointer and keys go on
  record->resume_display();
}

// The stop used to wait, holding the sender's lock, until the character on its way had reached the
// display: a display that stopped answering froze the main loop, and every remote_input behind it.
TEST_F(RemoteControlTest, TheStopAndPageCommandsNeverWaitOnAStalledDisplay) {
  begin_with_consent();
  record->stall_display();
  ASSERT_TRUE(input("ab", Json{{"t", "txt"}, {"s", std::string(100, 'a')}}.dump()));
  ASSERT_TRUE(varnisk::testing::wait_until([&] { return record->waiting_on_display() == 1; }));
  // A controller's burst of mouse moves, from threads as the command pool runs them, while the
  // main thread stops the session and answers control_status.
  std::atomic<int> answered{0};
  std::vector<varnisk::testing::BoundedThread> burst;
  for (int t = 0; t < 4; ++t) {
    burst.emplace_back([&] {
      for (int i = 0; i < 2500; ++i) {
        const Status s = input("ab", R"({"t":"m","x":0.5,"y":0.5})");
        if (s || s.error() == "inactive") ++answered;
      }
    });
  }
  const auto [ended, status] = varnisk::testing::run_while_stepping(
      [this] {
        control.stop_remote_control("hotkey");
        return control.control_status();
      },
      [] {}, [this] { record->resume_display(); }, 5s);
  EXPECT_TRUE(ended) << "the stop waited on the display";
  EXPECT_EQ(status["active"], false);
  EXPECT_TRUE(varnisk::testing::wait_until([&] { return answered.load() == 10000; }, 5s));
  EXPECT_EQ(record->waiting_on_display(), ended ? 1 : 0);  // still stalled: nothing waited for it
  EXPECT_EQ(info_lines().back(), "uzaktan denetim durduruldu: hotkey");
  record->resume_display();
  for (auto& thread : burst) thread.join();
  // The character that was on its way arrives; nothing of the stopped session after it.
  EXPECT_EQ(injected(2), (std::vector<std::string>{"text a", "released"}));
}

// A session that expired inside remote_input used to leave the banner and the
// stop shortcut up and tell its owner nothing.
TEST_F(RemoteControlTest, ASessionThatExpiresInRemoteInputEndsLikeAnIdleOne) {
  begin_with_consent();
  clock.advance(600s);
  EXPECT_EQ(input("ab", R"({"t":"m"})").error(), "expired");
  EXPECT_EQ(input("ab", R"({"t":"m"})").error(), "inactive");
  loop.drain();
  EXPECT_FALSE(desktop.has_window(kBanner));
  EXPECT_FALSE(shortcut_registered());
  ASSERT_EQ(stops().size(), 1u);
  EXPECT_EQ(stops()[0].payload, "\"idle\"");
  EXPECT_EQ(stops()[0].target, "main");
  EXPECT_EQ(info_lines().back(), "uzaktan denetim hareketsizlikten bitti");
  // The banner's stop button afterwards: nothing left to stop, no second event.
  control.control_stop(kBanner);
  EXPECT_EQ(stops().size(), 1u);
}

TEST_F(RemoteControlTest, AnExpiryDoesNotTakeDownANewerSessionsBanner) {
  begin_with_consent("old");
  // A new consent is under way on the main thread when the old session expires.
  dialogs.script_message_answers({MessageAnswer::Ok});
  std::optional<Result<bool>> answer;
  control.control_begin({"new", "Ali", "request", 0, 0}, "w1", [&](Result<bool> a) { answer = std::move(a); });
  clock.advance(600s);
  EXPECT_EQ(input("old", R"({"t":"m"})").error(), "expired");
  loop.drain();
  ASSERT_TRUE(answer && answer->ok() && answer->value());
  EXPECT_TRUE(desktop.has_window(kBanner));
  EXPECT_TRUE(shortcut_registered());
  ASSERT_EQ(stops().size(), 1u);
  EXPECT_EQ(stops()[0].payload, "\"idle\"");
  EXPECT_EQ(stops()[0].target, "main");
}

TEST_F(RemoteControlTest, TheWatchdogEndsASessionBetween600And630SecondsWithoutInput) {
  begin_with_consent();
  advance(30s);  // the first tick
  advance(1s);
  ASSERT_TRUE(input("ab", R"({"t":"m"})"));  // last input at 31 s
  advance(29s);
  for (int tick = 0; tick < 19; ++tick) advance(30s);  // ticks up to 630 s: the last saw 599 s
  EXPECT_TRUE(control.control_session_snapshot());
  EXPECT_TRUE(stops().empty());
  advance(30s);  // the tick at 660 s sees 629 s
  EXPECT_FALSE(control.control_session_snapshot());
  ASSERT_EQ(stops().size(), 1u);
  EXPECT_EQ(stops()[0].payload, "\"idle\"");
  EXPECT_FALSE(desktop.has_window(kBanner));
  EXPECT_FALSE(shortcut_registered());
  EXPECT_EQ(info_lines().back(), "uzaktan denetim hareketsizlikten bitti");
}

TEST_F(RemoteControlTest, AReplacedSessionsWatchdogEndsQuietly) {
  begin_with_consent("first");
  begin_with_consent("second");
  for (int i = 0; i < 25; ++i) advance(30s);  // both watchdogs tick; only the second may end a session
  EXPECT_EQ(stops().size(), 1u);
  EXPECT_EQ(loop.drain(), 0u);
}

TEST_F(RemoteControlTest, StopPaths) {
  begin_with_consent();
  control.control_stop("main");  // only the banner's own page may stop it this way
  EXPECT_TRUE(control.control_session_snapshot());
  control.control_stop(kBanner);
  EXPECT_FALSE(control.control_session_snapshot());
  ASSERT_EQ(stops().size(), 1u);
  EXPECT_EQ(stops()[0].payload, "\"banner\"");
  EXPECT_FALSE(desktop.has_window(kBanner));
  EXPECT_FALSE(shortcut_registered());
  control.stop_remote_control("hotkey");  // nothing runs: no event, no log
  EXPECT_EQ(stops().size(), 1u);

  begin_with_consent();
  clock.advance(75s);
  control.control_end();
  control.control_end();
  EXPECT_EQ(stops().size(), 1u);  // control_end tells nobody
  EXPECT_FALSE(desktop.has_window(kBanner));
  const auto lines = info_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "uzaktan denetim bitti (75 sn)"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "uzaktan denetim durduruldu: banner"), 1);
}

TEST_F(RemoteControlTest, ABannerThatCannotBeMadeLeavesTheSessionRunning) {
  desktop.fail_next_create("no compositor");
  begin_with_consent();
  EXPECT_TRUE(control.control_session_snapshot());
  EXPECT_FALSE(desktop.has_window(kBanner));
  std::vector<std::string> warnings;
  for (const auto& r : log.records()) {
    if (r.level == core::LogLevel::Warn) warnings.push_back(r.message);
  }
  EXPECT_EQ(warnings, (std::vector<std::string>{"uyarı şeridi açılamadı: no compositor"}));
  EXPECT_TRUE(shortcut_registered());
}

// A desktop that held the stop shortcut itself used to get a consent dialog naming the shortcut
// anyway, and a session no key could stop.
TEST_F(RemoteControlTest, TheStopShortcutIsTakenBeforeTheDialogNamesIt) {
  ASSERT_TRUE(shortcuts.register_shortcut(kStop, platform::ShortcutMatch::Exact));  // someone else holds the keys
  (void)desktop.focus("w1");
  dialogs.script_message_answers({MessageAnswer::Ok});
  auto refused = begin({"ab", "Ayşe", "request", 0, 0});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->error(), "hotkey");
  EXPECT_TRUE(dialogs.messages().empty());
  EXPECT_FALSE(control.control_session_snapshot());
  EXPECT_FALSE(desktop.window("main")->focused);
  std::vector<std::string> warnings;
  for (const auto& r : log.records()) {
    if (r.level == core::LogLevel::Warn) warnings.push_back(r.message);
  }
  EXPECT_EQ(warnings,
            (std::vector<std::string>{"uzaktan denetim başlatılmadı: durdurma kısayolu kaydedilemedi: taken"}));
  control.control_end();
  EXPECT_TRUE(shortcut_registered());  // not ours: left alone

  // The keys free: taken while the dialog is open, whatever stops meanwhile, and given back on a refusal.
  shortcuts.unregister_shortcut(kStop);
  const auto held = begin_held({"ab", "Ayşe", "request", 0, 0});
  EXPECT_FALSE(*held);
  EXPECT_EQ(shortcuts.match_of(kStop), platform::ShortcutMatch::AnyOtherModifiers);
  control.stop_remote_control("hotkey");
  control.control_end();
  EXPECT_TRUE(shortcut_registered());
  ASSERT_TRUE(dialogs.answer_held_message(false));
  ASSERT_TRUE(*held && (*held)->ok());
  EXPECT_FALSE((*held)->value());
  EXPECT_FALSE(shortcut_registered());
}

// During a session, a page asked consent for another controller, and the running controller's own
// move, press and release on the allow button answered it.
TEST_F(RemoteControlTest, WhileAConsentDialogIsOpenTheRunningSessionsInputIsDropped) {
  begin_with_consent("ab");
  ASSERT_TRUE(input("ab", R"({"t":"kd","c":"KeyA"})"));
  ASSERT_TRUE(input("ab", R"({"t":"d","x":0,"y":0,"b":0})"));
  ASSERT_EQ(injected(3).size(), 3u);
  const auto held = begin_held({"zz", "Ali", "request", 0, 0}, "w1");
  EXPECT_FALSE(*held);
  EXPECT_EQ(dialogs.messages().back().answer_delay, platform::kConsentAnswerDelay);
  // What the session held is let go before the dialog shows.
  const std::vector<std::string> let_go = {"key 30 down", "move 0 0", "button left down", "key 30 up",
                                           "button left up", "released"};
  EXPECT_EQ(injected(6), let_go);
  clock.advance(5s);
  for (const char* ev : {R"({"t":"m","x":0.5,"y":0.5})", R"({"t":"d","x":0.5,"y":0.5,"b":0})",
                         R"({"t":"u","x":0.5,"y":0.5,"b":0})"}) {
    EXPECT_TRUE(input("ab", ev)) << ev;  // answered as a shed command is
  }
  EXPECT_EQ(control.control_session_snapshot()->last_input, clock.steady_now());
  EXPECT_EQ(input("zz", R"({"t":"m"})").error(), "controller");

  // Refused: the running session goes on, and its input reaches the desktop again; none of what was held.
  ASSERT_TRUE(dialogs.answer_held_message(false));
  ASSERT_TRUE(*held && (*held)->ok());
  EXPECT_FALSE((*held)->value());
  EXPECT_EQ(control.control_session_snapshot()->controller, "ab");
  ASSERT_TRUE(input("ab", R"({"t":"m","x":1,"y":1})"));
  auto expected = let_go;
  expected.push_back("move 1919 1079");
  EXPECT_EQ(injected(7), expected);
}

}  // namespace
}  // namespace varnisk::meetings
