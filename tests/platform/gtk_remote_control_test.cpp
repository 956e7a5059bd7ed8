// Remote control's stop shortcut on the real desktop backend (the desktop check
// runs it under Xvfb; elsewhere it skips): consent in the GTK dialog, the banner,
// the shortcut grabbed on the root window, injection through XTEST on the input
// thread's own connection. The user's side is XTEST on a connection of the test's
// (the shortcut, a marker key) and a plain X window on a connection and thread of
// its own, focused, standing for the application the controller types into.
#ifdef VARNISK_HAVE_DESKTOP
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "meetings/key_table.h"
#include "meetings/remote_control.h"
#include "platform/gtk/xtest_injector.h"
#include "state/texts.h"
#include "support/bounded_wait.h"
#include "support/gtk_loop.h"
#include "support/gtk_meeting_desktop.h"
#include "support/log_capture.h"
#include "support/x11_seen.h"

// Xlib last: its macros (Status, None, Bool) would rename what the headers above declare.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status
#include "support/x_input_state.h"

namespace varnisk::platform::gtk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using varnisk::testing::spin_gtk_until;

// The issue's figures: the stop within half a second of the key press, a page command within a second.
constexpr auto kStopWithin = 500ms;
constexpr auto kAnswerWithin = 1000ms;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A window of an application beside the program: its own X connection and
// thread, the keyboard focus, and every key and button event it gets, in the
// order the X server delivered them.
class ObserverWindow {
 public:
  struct Seen {
    int type = 0;  // KeyPress, KeyRelease, ButtonPress, ButtonRelease
    unsigned code = 0;
  };

  ObserverWindow(int x, int y, int width, int height)
      : display_(XOpenDisplay(nullptr)), wake_(eventfd(0, EFD_CLOEXEC)) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, 0, 0xffffff);
    XSelectInput(display_, window_,
                 KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
    XMapWindow(display_, window_);
    XSync(display_, False);
    thread_ = std::thread([this] { run(); });
  }
  ~ObserverWindow() {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
    XCloseDisplay(display_);
    ::close(wake_);
  }

  // Mapped and holding the keyboard focus.
  bool focused() const { return focused_.load(); }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void run() {
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
    while (true) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MapNotify) {
          XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
          Window focus = 0;
          int revert = 0;
          XGetInputFocus(display_, &focus, &revert);
          focused_.store(focus == window_);
        } else if (event.type == KeyPress || event.type == KeyRelease) {
          add({event.type, event.xkey.keycode});
        } else if (event.type == ButtonPress || event.type == ButtonRelease) {
          add({event.type, event.xbutton.button});
        }
      }
      if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return;
    }
  }
  void add(Seen seen) {
    std::lock_guard lock(mutex_);
    seen_.push_back(seen);
  }

  Display* display_;
  int wake_;
  Window window_ = 0;
  std::atomic<bool> focused_{false};
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  std::thread thread_;
};

// The user at the keyboard and the mouse: XTEST on a connection of the test's.
class UserKeys {
 public:
  UserKeys() : display_(XOpenDisplay(nullptr)) {}
  ~UserKeys() {
    if (display_) XCloseDisplay(display_);
  }
  unsigned code(KeySym keysym) const { return XKeysymToKeycode(display_, keysym); }
  void press(std::initializer_list<KeySym> keys) { send(keys, true); }
  void release(std::initializer_list<KeySym> keys) { send(keys, false); }
  Display* display() const { return display_; }

  void move_pointer(std::pair<int, int> at) {
    XTestFakeMotionEvent(display_, -1, at.first, at.second, CurrentTime);
    XSync(display_, False);
  }
  void click() {
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
  }
  std::pair<int, int> pointer() const {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
  }
  // The keyboard goes to the window under the pointer, as with no window manager to give it out.
  void keys_follow_the_pointer() {
    XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
  }

  // Whether the X server has this key code down, or this pointer button (1-3).
  bool key_down(unsigned keycode) const { return varnisk::testing::key_down(display_, keycode); }
  bool button_down(unsigned button) const { return varnisk::testing::button_down(button); }

 private:
  void send(std::initializer_list<KeySym> keys, bool down) {
    for (KeySym k : keys) XTestFakeKeyEvent(display_, code(k), down ? True : False, CurrentTime);
    XSync(display_, False);
  }
  Display* display_;
};

const std::initializer_list<KeySym> kStopChord = {XK_Control_L, XK_Alt_L, XK_Shift_L, XK_x};

// The centre of a widget on the screen, in root pixels.
std::pair<int, int> root_centre(GtkWidget* widget) {
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
  return {x + a.x + a.width / 2, y + a.y + a.height / 2};
}

class GtkDesktopRemoteControlTest : public varnisk::testing::GtkMeetingDesktopTest {
 protected:
  void SetUp() override {
    GtkMeetingDesktopTest::SetUp();
    if (IsSkipped()) return;
    auto injection = xtest_input_injection();
    ASSERT_TRUE(injection.supported);
    user_pointer_ = injection.make();  // the user's own mouse, on a connection of its own
    ASSERT_TRUE(user_pointer_);
    control_ = std::make_unique<meetings::RemoteControl>(
        meetings::ControlServices{loop_, *desktop_, *dialogs_, *shortcuts_, *placement_, core::system_clock()},
        state::kEnglish, injection);
    // As the shell routes a press of the stop shortcut.
    shortcuts_->set_handler([this](const std::string& accelerator, ShortcutState state) {
      if (accelerator == meetings::kStopShortcut && state == ShortcutState::Pressed) {
        control_->stop_remote_control("hotkey");
      }
    });
  }
  void TearDown() override {
    control_.reset();
    GtkMeetingDesktopTest::TearDown();
  }

  // control_begin from a meeting page, consent given in the dialog, the banner up.
  void begin_with_consent() {
    std::optional<Result<bool>> answer;
    control_->control_begin({"ctl", "Ayşe", "request", 0, 0}, "main", [&](Result<bool> a) { answer = std::move(a); });
    GtkWidget* dialog = shown_message_dialog();
    ASSERT_TRUE(dialog);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    ASSERT_TRUE(spin_gtk_until([&] { return answer.has_value(); }));
    ASSERT_TRUE(*answer && answer->value());
    ASSERT_TRUE(spin_gtk_until([&] { return placement_->outer_frame(std::string(meetings::kBannerLabel)).ok(); }));
  }

  // control_begin as a page calls it; the dialog it shows, once mapped.
  GtkWidget* begin_shown(const std::string& controller, std::optional<Result<bool>>& answer) {
    control_->control_begin({controller, "Ali", "request", 0, 0}, "main",
                            [&answer](Result<bool> a) { answer = std::move(a); });
    return shown_message_dialog();
  }

  // The message dialog when it is mapped now, without waiting.
  static GtkWidget* mapped_message_dialog() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
      if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) found = GTK_WIDGET(w->data);
    }
    g_list_free(windows);
    return found;
  }

  // Where the allow button of the consent dialog shows: each dialog of the test's window shows in the
  // same place, so one asked and refused tells.
  std::pair<int, int> allow_button_spot() {
    std::optional<Result<bool>> answer;
    GtkWidget* dialog = begin_shown("ctl", answer);
    EXPECT_TRUE(dialog);
    if (!dialog) return {-1, -1};
    const auto spot = root_centre(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    EXPECT_TRUE(spin_gtk_until([&] { return answer.has_value(); }));
    return spot;
  }

  // A user's run of input: `one` every `gap` while the loop runs, until `done` holds (at most 30 s).
  static void every(Clock::duration gap, const std::function<void()>& one, const std::function<bool()>& done) {
    const auto limit = Clock::now() + 30s;
    auto next = Clock::now();
    while (!done() && Clock::now() < limit) {
      spin_gtk_until([&] { return Clock::now() >= next || done(); }, 30s);
      if (done()) return;
      one();
      next += gap;
    }
  }

  // A consent dialog asked for by the page on the first of a run of `one` every `gap`, the run going on
  // until 3 s after the dialog showed (or an answer came). The dialog, held for the caller; null when
  // it never showed.
  GtkWidget* begin_during_run(Clock::duration gap, const std::function<void()>& one,
                              std::optional<Result<bool>>& answer) {
    GtkWidget* dialog = nullptr;
    std::optional<Clock::time_point> shown;
    bool asked = false;
    every(
        gap,
        [&] {
          one();
          if (!std::exchange(asked, true)) {
            control_->control_begin({"ctl", "Ali", "request", 0, 0}, "main",
                                    [&answer](Result<bool> a) { answer = std::move(a); });
          }
        },
        [&] {
          if (!shown && (dialog = mapped_message_dialog())) {
            g_object_ref(dialog);  // looked at after an answer would have destroyed it
            shown = Clock::now();
          }
          return answer.has_value() || (shown && Clock::now() >= *shown + 3s);
        });
    return dialog;
  }

  // Presses the stop shortcut; how long until the stop was logged (max when it was not within `limit`).
  Clock::duration press_stop(std::chrono::milliseconds limit = 30s) {
    const auto stops = [&] {
      std::vector<Clock::time_point> at;
      for (const auto& r : log_.records()) {
        if (r.message == "uzaktan denetim durduruldu: hotkey") at.push_back(r.at);
      }
      return at;
    };
    const std::size_t before = stops().size();
    const auto pressed = Clock::now();
    keys_.press(kStopChord);
    const bool stopped = spin_gtk_until([&] { return stops().size() > before; }, limit);
    keys_.release({XK_x, XK_Shift_L, XK_Alt_L, XK_Control_L});
    return stopped ? stops()[before] - pressed : Clock::duration::max();
  }

  // A page command on the main thread, as a page's call arrives: how long it waited.
  Clock::duration control_status_wait() {
    const auto asked = Clock::now();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    loop_.post([this, answered] {
      (void)control_->control_status();
      answered->store(true);
    });
    EXPECT_TRUE(spin_gtk_until([&] { return answered->load(); }));
    return Clock::now() - asked;
  }

  varnisk::testing::LogCapture log_;
  std::unique_ptr<meetings::RemoteControl> control_;
  UserKeys keys_;
  std::unique_ptr<InputInjector> user_pointer_;
};

TEST_F(GtkDesktopRemoteControlTest, TheStopShortcutEndsAnIdleSession) {
  begin_with_consent();
  const auto took = press_stop();
  RecordProperty("stop_ms", std::to_string(ms(took)));
  EXPECT_LT(took, kStopWithin) << log_.text();
  EXPECT_FALSE(control_->control_session_snapshot());
  EXPECT_TRUE(spin_gtk_until([&] { return !desktop_->has_window(std::string(meetings::kBannerLabel)); }));
}

// One thing a controller may leave held down, and what the X server then has down.
struct Held {
  core::Json down;       // the remote_input event
  unsigned keycode = 0;  // the key code, or
  unsigned button = 0;   // the pointer button (1-3)
};
struct HeldCase {
  std::string name;
  std::vector<Held> held;
  bool alt_gr = false;  // AltRight on Mod5, as layouts with AltGr have it
};

// Each key of the key table that is a modifier in the X keymap, AltRight also as AltGr (Mod5), the
// left button, and all of them at once.
std::vector<HeldCase> what_a_controller_may_hold(Display* display) {
  std::vector<HeldCase> out;
  std::vector<Held> all;
  XModifierKeymap* map = XGetModifierMapping(display);
  for (const auto& row : meetings::key_table()) {
    const unsigned keycode = row.linux_code + 8u;
    KeyCode* end = map->modifiermap + 8 * map->max_keypermod;
    if (std::find(map->modifiermap, end, static_cast<KeyCode>(keycode)) == end) continue;
    all.push_back({{{"t", "kd"}, {"c", std::string(row.name)}}, keycode});
    out.push_back({std::string(row.name), {all.back()}});
  }
  XFreeModifiermap(map);
  const unsigned alt_right = *meetings::linux_key_code("AltRight") + 8u;
  out.push_back({"AltRight as AltGr", {{{{"t", "kd"}, {"c", "AltRight"}}, alt_right}}, true});
  all.push_back({{{"t", "d"}, {"x", 0.5}, {"y", 0.5}, {"b", 0u}}, 0, 1});
  out.push_back({"left button", {all.back()}});
  out.push_back({"all at once", all, true});
  return out;
}

// The key moved from Mod1 to Mod5, as layouts with AltGr have it, for the life of the object.
class AltGrMapping {
 public:
  AltGrMapping(Display* display, unsigned keycode) : display_(display), saved_(XGetModifierMapping(display)) {
    XModifierKeymap* map = XGetModifierMapping(display);
    map = XDeleteModifiermapEntry(map, static_cast<KeyCode>(keycode), Mod1MapIndex);
    map = XInsertModifiermapEntry(map, static_cast<KeyCode>(keycode), Mod5MapIndex);
    ok_ = XSetModifierMapping(display, map) == MappingSuccess;
    XFreeModifiermap(map);
  }
  ~AltGrMapping() {
    if (ok_) XSetModifierMapping(display_, saved_);
    XFreeModifiermap(saved_);
    XSync(display_, False);
  }
  bool ok() const { return ok_; }

 private:
  Display* display_;
  XModifierKeymap* saved_;
  bool ok_ = false;
};

// The user's one safety must hold whatever the controller left held down: a modifier held in the
// X server used to add itself to the user's Ctrl+Alt+Shift+X, which then no longer matched the grab
// (a held MetaLeft, MetaRight or AltGr left the session running).
TEST_F(GtkDesktopRemoteControlTest, TheStopShortcutWinsOverWhatTheControllerHolds) {
  const auto cases = what_a_controller_may_hold(keys_.display());
  ASSERT_GE(cases.size(), 8u);  // Shift, Control, Alt and Super keys at least
  for (const HeldCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<AltGrMapping> alt_gr;
    if (c.alt_gr) {
      alt_gr.emplace(keys_.display(), *meetings::linux_key_code("AltRight") + 8u);
      ASSERT_TRUE(alt_gr->ok());
    }
    begin_with_consent();
    for (const Held& h : c.held) {
      const Status sent = control_->remote_input("ctl", h.down);
      ASSERT_TRUE(sent) << sent.error();
    }
    const auto held_now = [&] {
      return std::count_if(c.held.begin(), c.held.end(), [&](const Held& h) {
        return h.button ? keys_.button_down(h.button) : keys_.key_down(h.keycode);
      });
    };
    ASSERT_TRUE(spin_gtk_until([&] { return held_now() == static_cast<std::ptrdiff_t>(c.held.size()); }));
    const auto took = press_stop(3s);
    RecordProperty("stop_ms " + c.name, std::to_string(ms(took)));
    EXPECT_LT(took, kStopWithin);
    if (took == Clock::duration::max()) control_->stop_remote_control("banner");
    EXPECT_TRUE(spin_gtk_until([&] { return held_now() == 0; }));  // and let go of
    // A lock key locked on its press: unlocked again, as the user would.
    XkbLockModifiers(keys_.display(), XkbUseCoreKbd, LockMask | Mod2Mask, 0);
    XSync(keys_.display(), False);
  }
}

// The letters x and X moved from their key to an empty key code, for the life of the object, as a
// layout that has them elsewhere would.
class MovedX {
 public:
  explicit MovedX(Display* display) : display_(display), from_(XKeysymToKeycode(display, XK_x)) {
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(display, &min, &max);
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per);
    for (int code = max; code >= min && !to_; --code) {
      const KeySym* syms = map + (code - min) * per;
      if (std::all_of(syms, syms + per, [](KeySym k) { return k == NoSymbol; })) to_ = static_cast<unsigned>(code);
    }
    XFree(map);
    if (to_) set(to_, XK_x, XK_X), set(from_, NoSymbol, NoSymbol);
  }
  ~MovedX() {
    if (to_) set(from_, XK_x, XK_X), set(to_, NoSymbol, NoSymbol);
    XSync(display_, False);
  }
  unsigned to() const { return to_; }

 private:
  void set(unsigned code, KeySym lower, KeySym upper) {
    KeySym syms[2] = {lower, upper};
    XChangeKeyboardMapping(display_, static_cast<int>(code), 2, syms, 1);
    XSync(display_, False);
  }
  Display* display_;
  unsigned from_;
  unsigned to_ = 0;
};

// The shortcut is grabbed by key code: when the keyboard map moves X to another key while a session
// runs, the grab follows it.
TEST_F(GtkDesktopRemoteControlTest, TheStopShortcutFollowsXToAnotherKey) {
  begin_with_consent();
  bool keys_changed = false;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  const auto seen = g_signal_connect_swapped(keymap, "keys-changed", G_CALLBACK(+[](bool* changed) { *changed = true; }),
                                             &keys_changed);
  MovedX moved(keys_.display());
  ASSERT_TRUE(moved.to());
  // The program's own handler, connected earlier, has run by the time the test's does.
  ASSERT_TRUE(spin_gtk_until([&] { return keys_changed; }));
  g_signal_handler_disconnect(keymap, seen);
  const auto pressed = Clock::now();
  keys_.press({XK_Control_L, XK_Alt_L, XK_Shift_L});
  XTestFakeKeyEvent(keys_.display(), moved.to(), True, CurrentTime);
  XTestFakeKeyEvent(keys_.display(), moved.to(), False, CurrentTime);
  keys_.release({XK_Shift_L, XK_Alt_L, XK_Control_L});
  ASSERT_TRUE(spin_gtk_until([&] { return log_.contains("uzaktan denetim durduruldu: hotkey"); }, 3s));
  RecordProperty("stop_ms", std::to_string(ms(Clock::now() - pressed)));
  EXPECT_FALSE(control_->control_session_snapshot());
}

// Each typed character used to change the keyboard map, which the main thread had to take in
// (a reload and a regrab of the shortcut each): with texts queued the stop came seconds late or
// never, thousands of characters were typed after it, and page commands went unanswered.
TEST_F(GtkDesktopRemoteControlTest, TheStopShortcutWinsOverQueuedText) {
  begin_with_consent();
  ObserverWindow observer(300, 200, 800, 600);
  ASSERT_TRUE(varnisk::testing::wait_until([&] { return observer.focused(); }));

  // A button held down on the observer: the input thread lets go of it when it stops, after the
  // last character it typed, so its release closes what the stopped session sent.
  ASSERT_TRUE(control_->remote_input("ctl", core::Json::parse(R"({"t":"d","x":0.5,"y":0.5,"b":0})")));
  // Mixed text: letters the keyboard has, capitals and Turkish letters it lends key codes to; no "x",
  // which typed under the user's held modifiers would make the shortcut itself.
  std::string sentence = "Merhaba dünya, çalışma öğleden sonra başlıyor. Hello World 123!\n";
  std::string text;
  while (core::count_code_points(text) + core::count_code_points(sentence) <= meetings::kTextLimit) text += sentence;
  text = core::first_code_points(text + sentence, meetings::kTextLimit);
  const core::Json ev = {{"t", "txt"}, {"s", text}};

  // A page that sends a text of 2,000 characters every 20 ms until the session ends: what does not fit
  // in the 4,000 characters that may wait is shed (logged once a run), and every call is answered null.
  std::atomic<int> answered{0};
  std::atomic<bool> ended{false};
  varnisk::testing::BoundedThread page([&] {
    for (int sent = 0; sent < 1500; ++sent) {
      auto answer = control_->remote_input("ctl", ev);
      if (!answer) {
        ended.store(answer.error() == "inactive");
        return;
      }
      ++answered;
      std::this_thread::sleep_for(20ms);
    }
  });
  const auto typed = [&] {
    std::size_t n = 0;
    for (const auto& s : observer.seen()) n += s.type == KeyPress;
    return n;
  };
  const std::string shed = "yazılmayı bekleyen metin sınırında (4000 karakter) metin bırakıldı";
  ASSERT_TRUE(spin_gtk_until([&] { return typed() >= 200 && log_.contains(shed); }));
  EXPECT_GT(answered.load(), static_cast<int>(meetings::kQueuedTextLimit / meetings::kTextLimit));

  Clock::duration slowest_answer{};
  for (std::size_t until = 400; until <= 1200; until += 200) {
    ASSERT_TRUE(spin_gtk_until([&] { return typed() >= until; }));
    slowest_answer = std::max(slowest_answer, control_status_wait());
  }
  RecordProperty("control_status_slowest_ms", std::to_string(ms(slowest_answer)));
  EXPECT_LT(slowest_answer, kAnswerWithin);

  const std::size_t before_stop = observer.seen().size();
  const auto took = press_stop();
  RecordProperty("stop_ms", std::to_string(ms(took)));
  EXPECT_LT(took, kStopWithin);
  // The user's marker key after the stop was logged, and the held button's release. The stop does not
  // wait for the display: the one character on its way when it came may still arrive after the
  // marker; none after that, and none after the release, which the input thread sends after it.
  keys_.press({XK_F9});
  keys_.release({XK_F9});
  const unsigned marker = keys_.code(XK_F9);
  const auto index_of = [&](int type, unsigned code) {
    const auto seen = observer.seen();
    for (std::size_t i = before_stop; i < seen.size(); ++i) {
      if (seen[i].type == type && seen[i].code == code) return i;
    }
    return seen.size();
  };
  ASSERT_TRUE(spin_gtk_until([&] {
    const auto seen = observer.seen();
    return index_of(KeyPress, marker) < seen.size() && index_of(ButtonRelease, 1) < seen.size();
  }));
  const auto seen = observer.seen();
  const std::size_t marked_at = index_of(KeyPress, marker);
  const std::size_t released_at = index_of(ButtonRelease, 1);
  std::size_t typed_during_stop = 0;
  std::size_t typed_after_marker = 0;
  std::size_t typed_after_release = 0;
  const std::vector<unsigned> users = {keys_.code(XK_Control_L), keys_.code(XK_Alt_L), keys_.code(XK_Shift_L),
                                       keys_.code(XK_x), marker};
  for (std::size_t i = before_stop; i < seen.size(); ++i) {
    if (seen[i].type != KeyPress || std::find(users.begin(), users.end(), seen[i].code) != users.end()) continue;
    typed_during_stop += i < std::min(marked_at, released_at);
    typed_after_marker += i > marked_at;
    typed_after_release += i > released_at;
  }
  RecordProperty("typed_between_press_and_stop", std::to_string(typed_during_stop));
  EXPECT_LE(typed_after_marker, 1u);
  EXPECT_EQ(typed_after_release, 0u);
  EXPECT_FALSE(control_->control_session_snapshot());
  page.join();
  EXPECT_TRUE(ended.load());
}

// A page that called control_begin on the first press of a double click got consent from the
// second: the dialog is centred on the page's window, so the page knows where its allow button
// will be. Gaps of 120 to 700 ms all consented. Now the dialog listens only once the user could
// read it, and a key held down from before it (Return here, repeating) never answers it.
TEST_F(GtkDesktopRemoteControlTest, AConsentDialogTakesNoClickOrKeyFromBeforeItCouldBeRead) {
  keys_.keys_follow_the_pointer();
  keys_.press({XK_Return});
  varnisk::testing::PointerEventsSeen seen;
  std::optional<Result<bool>> answer;
  GtkWidget* dialog = begin_shown("ctl", answer);
  ASSERT_TRUE(dialog);
  const auto shown = Clock::now();
  GtkWidget* allow = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  ASSERT_TRUE(allow);
  g_object_ref(allow);  // looked at after an answer would have destroyed it
  // On the button before the first click: it does not listen yet, so its sign is the pointer's
  // arrival in its window (a few milliseconds, well inside the first gap).
  const auto [x, y] = root_centre(allow);
  ASSERT_TRUE(varnisk::testing::move_sure(*user_pointer_, dialog, x, y, [&] { return seen.reached(allow); }));
  RecordProperty("pointer_on_button_after_ms", std::to_string(ms(Clock::now() - shown)));
  for (const auto gap : {120ms, 250ms, 400ms, 700ms}) {
    ASSERT_TRUE(spin_gtk_until([&] { return Clock::now() >= shown + gap || answer.has_value(); }));
    ASSERT_FALSE(answer) << "answered before the click " << gap.count() << " ms after the dialog showed: "
                         << (answer->ok() && answer->value() ? "consent" : "refusal");
    keys_.click();
  }
  ASSERT_TRUE(spin_gtk_until([&] { return answer.has_value() || gtk_widget_is_sensitive(allow); }));
  RecordProperty("listening_after_ms", std::to_string(ms(Clock::now() - shown)));
  ASSERT_FALSE(answer) << "the last click or the held key answered";
  EXPECT_GE(Clock::now() - shown, platform::kConsentAnswerDelay - 50ms);
  // Refused for what they were, not for missing: every early click came in the button's window.
  EXPECT_EQ(seen.presses_on(allow), 4);
  // The held key goes on repeating at a dialog that listens now.
  int repeats = 0;
  const auto repeat_watch = g_signal_connect(dialog, "event", G_CALLBACK(+[](GtkWidget*, GdkEvent* e, int* n) {
                                       if (e->type == GDK_KEY_PRESS && e->key.keyval == GDK_KEY_Return) ++*n;
                                       return gboolean{GDK_EVENT_PROPAGATE};
                                     }),
                                     &repeats);
  spin_gtk_until([&] { return repeats >= 2 || answer.has_value(); }, 1s);
  if (!answer) g_signal_handler_disconnect(dialog, repeat_watch);
  keys_.release({XK_Return});
  spin_gtk_until([] { return false; }, 20ms);
  RecordProperty("held_key_repeats_while_listening", std::to_string(repeats));
  EXPECT_GE(repeats, 2);
  EXPECT_FALSE(answer) << "the key held from before answered";
  ASSERT_TRUE(varnisk::testing::click_sure(*user_pointer_, dialog, x, y, [&] {
    return (gtk_widget_get_state_flags(allow) & GTK_STATE_FLAG_PRELIGHT) != 0;
  }));
  ASSERT_TRUE(spin_gtk_until([&] { return answer.has_value(); }, 5s));
  g_object_unref(allow);
  ASSERT_TRUE(*answer) << answer->error();
  EXPECT_TRUE(answer->value());
  EXPECT_TRUE(control_->control_session_snapshot());
}

// A page that asked for remote control on the first press of a user who clicks fast where the allow
// button will appear got consent from a later click of the same run: the dialog ignored clicks for a
// second after it showed, then took the next one. Every press while it is deaf starts its quiet second
// again now: runs at a click every 150, 300 and 500 ms, from before the dialog until 3 s after it, give
// no consent (every click of them on the allow button); one click after a pause of 1.2 s does.
TEST_F(GtkDesktopRemoteControlTest, ARunOfClicksGivesNoConsent) {
  keys_.keys_follow_the_pointer();
  const auto spot = allow_button_spot();
  ASSERT_GE(spot.first, 0);
  for (const auto gap : {150ms, 300ms, 500ms}) {
    SCOPED_TRACE("a click every " + std::to_string(gap.count()) + " ms");
    keys_.move_pointer(spot);
    varnisk::testing::PointerEventsSeen seen;
    std::optional<Result<bool>> answer;
    GtkWidget* dialog = begin_during_run(gap, [&] { keys_.click(); }, answer);
    ASSERT_TRUE(dialog);
    GtkWidget* allow = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    ASSERT_FALSE(answer) << "the run answered: " << (answer->ok() && answer->value() ? "consent" : "refusal");
    const int on_allow = seen.presses_on(allow);
    RecordProperty("clicks_on_allow_" + std::to_string(gap.count()) + "ms", std::to_string(on_allow));
    EXPECT_GE(on_allow, 3) << "the run did not reach the button";

    // The user stops for 1.2 s, then clicks once: that is consent.
    EXPECT_FALSE(spin_gtk_until([&] { return answer.has_value(); }, 1200ms));
    ASSERT_TRUE(varnisk::testing::click_sure(*user_pointer_, dialog, spot.first, spot.second, [&] {
      return (gtk_widget_get_state_flags(allow) & GTK_STATE_FLAG_PRELIGHT) != 0;
    }));
    ASSERT_TRUE(spin_gtk_until([&] { return answer.has_value(); }, 5s));
    g_object_unref(dialog);
    ASSERT_TRUE(*answer) << answer->error();
    EXPECT_TRUE(answer->value());
    control_->control_end();
    ASSERT_TRUE(spin_gtk_until([&] { return !desktop_->has_window(std::string(meetings::kBannerLabel)); }));
  }
}

// What else keeps the dialog deaf: a run of keys (Tab, Space, Return: after the second, Tab would reach
// the allow button and Space press it), a pointer button held down across its showing, and a run of
// clicks on another window while it keeps the keyboard focus. Escape refuses at any time.
TEST_F(GtkDesktopRemoteControlTest, KeysHeldButtonsAndClicksElsewhereKeepTheConsentDialogDeaf) {
  keys_.keys_follow_the_pointer();
  const auto spot = allow_button_spot();
  ASSERT_GE(spot.first, 0);
  const auto refuse = [&](GtkWidget* dialog, std::optional<Result<bool>>& answer) {
    ASSERT_TRUE(varnisk::testing::x_focus(dialog));
    keys_.press({XK_Escape});
    keys_.release({XK_Escape});
    ASSERT_TRUE(spin_gtk_until([&] { return answer.has_value(); }, 5s));
    ASSERT_TRUE(*answer) << answer->error();
    EXPECT_FALSE(answer->value());
    varnisk::testing::x_focus_follows_pointer();
  };
  const auto allow_of = [](GtkWidget* dialog) {
    return gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  };
  {
    SCOPED_TRACE("a run of keys");
    keys_.move_pointer(spot);
    const KeySym run[] = {XK_Tab, XK_space, XK_Return};
    std::size_t next = 0;
    bool listened = false;
    std::optional<Result<bool>> answer;
    GtkWidget* dialog = begin_during_run(
        150ms,
        [&] {
          if (GtkWidget* shown = mapped_message_dialog()) listened |= gtk_widget_is_sensitive(allow_of(shown)) != FALSE;
          const KeySym key = run[next++ % 3];
          keys_.press({key});
          keys_.release({key});
        },
        answer);
    ASSERT_TRUE(dialog);
    ASSERT_FALSE(answer) << "the run answered: " << (answer->ok() && answer->value() ? "consent" : "refusal");
    EXPECT_FALSE(listened);
    refuse(dialog, answer);
    g_object_unref(dialog);
  }
  {
    SCOPED_TRACE("a button held across the showing");
    keys_.move_pointer(spot);
    XTestFakeButtonEvent(keys_.display(), 1, True, CurrentTime);
    XSync(keys_.display(), False);
    std::optional<Result<bool>> answer;
    GtkWidget* dialog = begin_shown("ctl", answer);
    ASSERT_TRUE(dialog);
    GtkWidget* allow = allow_of(dialog);
    EXPECT_FALSE(spin_gtk_until([&] { return gtk_widget_is_sensitive(allow) || answer.has_value(); }, 2s))
        << "it listened with the button down";
    XTestFakeButtonEvent(keys_.display(), 1, False, CurrentTime);
    XSync(keys_.display(), False);
    const auto released = Clock::now();
    ASSERT_TRUE(spin_gtk_until([&] { return gtk_widget_is_sensitive(allow) || answer.has_value(); }));
    ASSERT_FALSE(answer) << "the release answered";
    RecordProperty("listening_after_release_ms", std::to_string(ms(Clock::now() - released)));
    EXPECT_GE(Clock::now() - released, platform::kConsentAnswerDelay - 50ms);
    refuse(dialog, answer);
  }
  {
    SCOPED_TRACE("clicks on another window");
    // In the corner away from the dialog.
    GdkRectangle screen{};
    gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
    const int ox = spot.first < screen.width / 2 ? screen.width - 210 : 10;
    const int oy = spot.second < screen.height / 2 ? screen.height - 160 : 10;
    ObserverWindow other(ox, oy, 200, 150);
    ASSERT_TRUE(varnisk::testing::wait_until([&] { return other.focused(); }));
    std::optional<Result<bool>> answer;
    GtkWidget* dialog = begin_shown("ctl", answer);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(varnisk::testing::x_focus(dialog));
    keys_.move_pointer({ox + 100, oy + 75});
    GtkWidget* allow = allow_of(dialog);
    const auto shown = Clock::now();
    bool listened = false;
    every(
        300ms,
        [&] {
          listened |= gtk_widget_is_sensitive(allow) != FALSE;
          keys_.click();
        },
        [&] { return answer.has_value() || Clock::now() >= shown + 3s; });
    ASSERT_FALSE(answer);
    EXPECT_FALSE(listened) << "it listened while the user clicked elsewhere";
    std::size_t clicks_seen = 0;
    for (const auto& seen : other.seen()) clicks_seen += seen.type == ButtonPress;
    EXPECT_GE(clicks_seen, 8u) << "the clicks did not reach the other window";
    ASSERT_TRUE(spin_gtk_until([&] { return gtk_widget_is_sensitive(allow) || answer.has_value(); }));
    refuse(dialog, answer);
  }
}

// During a session, a page asked consent for another controller, and the running controller's
// own move, press and release on the allow button answered it: the new controller got the
// session. Only the user answers now; Escape still refuses, and the session goes on.
TEST_F(GtkDesktopRemoteControlTest, TheRunningControllerCannotAnswerTheNextConsentDialog) {
  begin_with_consent();
  keys_.keys_follow_the_pointer();
  std::optional<Result<bool>> answer;
  GtkWidget* dialog = begin_shown("zz", answer);
  ASSERT_TRUE(dialog);
  GtkWidget* allow = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  GdkWindow* window = gtk_widget_get_window(dialog);
  int dx = 0, dy = 0;
  gdk_window_get_origin(window, &dx, &dy);
  // On the dialog, away from its buttons: the keyboard follows the pointer there.
  ASSERT_TRUE(varnisk::testing::move_sure(*user_pointer_, dialog, dx + 8, dy + 8,
                                          [&] { return gtk_window_is_active(GTK_WINDOW(dialog)) != FALSE; }));
  const std::pair<int, int> users = keys_.pointer();
  // The dialog listens, as it would to the user.
  ASSERT_TRUE(spin_gtk_until([&] { return gtk_widget_is_sensitive(allow); }));
  const auto display = control_->control_session_snapshot()->display;
  const auto target = root_centre(allow);
  const core::Json at = {{"x", double(target.first - display.x) / (display.width - 1)},
                         {"y", double(target.second - display.y) / (display.height - 1)}};
  for (const char* t : {"m", "d", "u"}) {
    core::Json ev = at;
    ev["t"] = t;
    if (std::string(t) != "m") ev["b"] = 0u;
    const Status sent = control_->remote_input("ctl", ev);
    EXPECT_TRUE(sent) << sent.error();
  }
  EXPECT_FALSE(spin_gtk_until([&] { return answer.has_value(); }, 300ms)) << "the controller answered";
  EXPECT_EQ(keys_.pointer(), users);
  keys_.press({XK_Escape});
  keys_.release({XK_Escape});
  ASSERT_TRUE(spin_gtk_until([&] { return answer.has_value(); }, 5s));
  ASSERT_TRUE(*answer) << answer->error();
  EXPECT_FALSE(answer->value());
  EXPECT_EQ(control_->control_session_snapshot()->controller, "ctl");
  // The session's input reaches the desktop again.
  core::Json move = at;
  move["t"] = "m";
  ASSERT_TRUE(control_->remote_input("ctl", move));
  EXPECT_TRUE(spin_gtk_until([&] { return keys_.pointer() == target; }, 5s));
}

// Another program held Ctrl+Alt+Shift+X (a desktop's own shortcut): the session started anyway,
// its dialog named the chord, and the chord did nothing. No dialog names a chord the program
// does not hold now.
TEST_F(GtkDesktopRemoteControlTest, NoConsentDialogNamesAStopShortcutAnotherProgramHolds) {
  const int x = static_cast<int>(keys_.code(XK_x));
  const unsigned chord = ControlMask | Mod1Mask | ShiftMask;
  gdk_display_sync(gdk_display_get_default());  // an earlier test's ungrab has reached the server
  XGrabKey(keys_.display(), x, chord, DefaultRootWindow(keys_.display()), False, GrabModeAsync, GrabModeAsync);
  XSync(keys_.display(), False);
  std::optional<Result<bool>> answer;
  control_->control_begin({"ctl", "Ayşe", "request", 0, 0}, "main", [&](Result<bool> a) { answer = std::move(a); });
  const auto dialogs_shown = [] {
    GList* all = gtk_window_list_toplevels();
    int n = 0;
    for (GList* w = all; w; w = w->next) n += GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data));
    g_list_free(all);
    return n;
  };
  ASSERT_TRUE(spin_gtk_until([&] { return answer.has_value() || dialogs_shown() > 0; }, 5s));
  ASSERT_TRUE(answer) << "a dialog was shown";
  EXPECT_EQ(answer->error(), "hotkey");
  EXPECT_TRUE(log_.contains("uzaktan denetim başlatılmadı: durdurma kısayolu kaydedilemedi: the keys are taken"))
      << log_.text();
  EXPECT_FALSE(control_->control_session_snapshot());

  // Once the other program lets go, the shortcut is ours and stops the session.
  XUngrabKey(keys_.display(), x, chord, DefaultRootWindow(keys_.display()));
  XSync(keys_.display(), False);
  begin_with_consent();
  EXPECT_LT(press_stop(3s), kStopWithin);
}

}  // namespace
}  // namespace varnisk::platform::gtk
#endif
