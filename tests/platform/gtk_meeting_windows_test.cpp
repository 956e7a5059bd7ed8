// The meetings' windows, displays, consent dialog and XTest input on the real
// desktop backend. Runs only where a display is there (the desktop check runs
// it under Xvfb, one 1400 × 900 screen); elsewhere it skips. The injected
// input is observed with xdotool and with plain GTK widgets.
#ifdef VARNISK_HAVE_DESKTOP
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "commands/command_gate.h"
#include "commands/meeting_commands.h"
#include "config/app_config.h"
#include "config/capabilities.h"
#include "config/embedded_files.h"
#include "core/atomic_file.h"
#include "meetings/meetings.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/gtk_dialogs.h"
#include "platform/gtk/gtk_global_shortcuts.h"
#include "platform/gtk/gtk_main_loop.h"
#include "platform/gtk/gtk_windows_extra.h"
#include "platform/gtk/xtest_injector.h"
#include "support/gtk_loop.h"
#include "support/gtk_meeting_desktop.h"
#include "support/seam_fakes.h"
#include "support/state_fixture.h"
#include "support/temp_folder.h"
#include "support/x11_seen.h"

namespace varnisk::platform::gtk {
namespace {

using varnisk::testing::spin_gtk_until;

// "X=12 Y=34 ..." from xdotool, the observer outside the program.
std::pair<int, int> pointer_seen_by_xdotool() {
  std::unique_ptr<FILE, int (*)(FILE*)> out(::popen("xdotool getmouselocation --shell", "r"), ::pclose);
  int x = -1;
  int y = -1;
  char line[128];
  while (out && std::fgets(line, sizeof line, out.get())) {
    std::sscanf(line, "X=%d", &x);
    std::sscanf(line, "Y=%d", &y);
  }
  return {x, y};
}

class GtkDesktopMeetingsTest : public varnisk::testing::GtkMeetingDesktopTest {
 protected:
  bool frame_is(const std::string& label, WindowFrame expected) {
    return spin_gtk_until([&] {
      auto frame = placement_->outer_frame(label);
      return frame && frame->x == expected.x && frame->y == expected.y && frame->width == expected.width &&
             frame->height == expected.height;
    }, std::chrono::seconds(10));
  }
};

TEST_F(GtkDesktopMeetingsTest, DisplaysComeFromGdkMonitor) {
  const auto displays = placement_->displays();
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(displays[0], (DisplayInfo{0, 0, 1400, 900, 1.0, true}));
}

TEST_F(GtkDesktopMeetingsTest, StyledWindowsTakeTheirSizePlaceAndFlags) {
  WindowOptions banner;
  banner.label = "control-banner";
  banner.url = "about:blank";
  banner.width = 520;
  banner.height = 48;
  banner.style.decorated = false;
  banner.style.resizable = false;
  banner.style.minimizable = false;
  banner.style.maximizable = false;
  banner.style.always_on_top = true;
  banner.style.focus_on_show = false;
  banner.style.skip_taskbar = true;
  banner.style.all_workspaces = true;
  ASSERT_TRUE(desktop_->create_window(banner, {}));
  GtkWindow* window = GTK_WINDOW(desktop_->native_window("control-banner"));
  ASSERT_TRUE(window);
  EXPECT_FALSE(gtk_window_get_decorated(window));
  EXPECT_FALSE(gtk_window_get_resizable(window));
  EXPECT_FALSE(gtk_window_get_focus_on_map(window));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(window));
  // A fixed window keeps the size it asked for, not its page's natural size.
  ASSERT_TRUE(spin_gtk_until([&] { return placement_->outer_frame("control-banner").ok(); }));
  ASSERT_TRUE(placement_->move_window("control-banner", 440, 6));
  EXPECT_TRUE(frame_is("control-banner", {440, 6, 520, 48}));

  WindowOptions panel = banner;
  panel.label = "share-panel";
  panel.width = 560;
  panel.height = 56;
  panel.style.transparent = true;
  panel.style.all_workspaces = false;
  panel.style.position = LogicalPoint{420, 12};
  ASSERT_TRUE(desktop_->create_window(panel, {}));
  EXPECT_TRUE(frame_is("share-panel", {420, 12, 560, 56}));
  ASSERT_TRUE(placement_->resize_window("share-panel", 560, 188));
  EXPECT_TRUE(frame_is("share-panel", {420, 12, 560, 188}));
  EXPECT_FALSE(placement_->protect_content("share-panel"));  // not on X11
  EXPECT_EQ(placement_->outer_frame("nothing").error(), "no window nothing");
}

TEST_F(GtkDesktopMeetingsTest, TheConsentDialogIsANativeWarningThatDeniesByDefault) {
  WindowOptions owner;
  owner.label = "main";
  owner.url = "about:blank";
  ASSERT_TRUE(desktop_->create_window(owner, {}));
  std::optional<bool> answer;
  MessageBox box{"Remote control", "Ali is requesting control", "Give control", std::string("Deny"), "main", true};
  dialogs_->message(box, [&](bool allowed) { answer = allowed; });
  GtkWidget* dialog = shown_message_dialog();
  ASSERT_TRUE(dialog);
  GtkMessageType type = GTK_MESSAGE_OTHER;
  g_object_get(dialog, "message-type", &type, nullptr);
  EXPECT_EQ(type, GTK_MESSAGE_WARNING);
  // Its window says whose question it is.
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Varnisk Hub");
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(desktop_->native_window("main")));
  // Enter on the dialog gives its default answer: deny.
  gtk_window_activate_default(GTK_WINDOW(dialog));
  ASSERT_TRUE(spin_gtk_until([&] { return answer.has_value(); }));
  EXPECT_FALSE(*answer);
}

// A question of consent listens only a while after it has the focus again: a page that takes the
// focus away and gives it back cannot time a click for the moment it returns. When it listens, the
// refusal has the focus, so Space or Enter by habit refuses.
TEST_F(GtkDesktopMeetingsTest, AConsentDialogListensOnlyAWhileAfterItRegainsTheFocus) {
  // Another window of the desktop to take the focus away to.
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(other);
  ASSERT_TRUE(spin_gtk_until([&] { return gtk_widget_get_mapped(other); }));
  std::optional<bool> answer;
  MessageBox box{"Remote control", "Ali is requesting control", "Give control", std::string("Deny"), {}, true};
  box.answer_delay = std::chrono::milliseconds(100);  // the mechanism at a test's pace; the real delay is longer
  dialogs_->message(box, [&](bool allowed) { answer = allowed; });
  GtkWidget* dialog = shown_message_dialog();
  ASSERT_TRUE(dialog);
  GtkWidget* allow = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  GtkWidget* deny = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  EXPECT_FALSE(gtk_widget_is_sensitive(allow) || gtk_widget_is_sensitive(deny));
  gdk_window_focus(gtk_widget_get_window(dialog), GDK_CURRENT_TIME);
  ASSERT_TRUE(spin_gtk_until([&] { return gtk_window_is_active(GTK_WINDOW(dialog)) && gtk_widget_is_sensitive(allow); }));

  gdk_window_focus(gtk_widget_get_window(other), GDK_CURRENT_TIME);
  ASSERT_TRUE(spin_gtk_until([&] { return !gtk_window_is_active(GTK_WINDOW(dialog)); }));
  EXPECT_FALSE(gtk_widget_is_sensitive(allow));
  gdk_window_focus(gtk_widget_get_window(dialog), GDK_CURRENT_TIME);
  ASSERT_TRUE(spin_gtk_until([&] { return gtk_window_is_active(GTK_WINDOW(dialog)); }));
  const auto back = std::chrono::steady_clock::now();
  EXPECT_FALSE(gtk_widget_is_sensitive(allow)) << "it listened as soon as it had the focus again";
  ASSERT_TRUE(spin_gtk_until([&] { return gtk_widget_is_sensitive(allow); }));
  EXPECT_GE(std::chrono::steady_clock::now() - back, box.answer_delay - std::chrono::milliseconds(20));
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(dialog)), deny);
  gtk_window_activate_focus(GTK_WINDOW(dialog));
  ASSERT_TRUE(spin_gtk_until([&] { return answer.has_value(); }));
  EXPECT_FALSE(*answer);
  gtk_widget_destroy(other);
}

// What a script finds cut or outside the panel: texts that do not fit their box
// (an ellipsis or overflow) and toolbar items beyond the panel's edges.
constexpr const char* kCutTexts = R"(JSON.stringify((() => {
  const cut = [];
  const panel = document.getElementById('panel').getBoundingClientRect();
  if (panel.width > innerWidth + 0.5 || panel.height > innerHeight + 0.5) cut.push('panel beyond the window');
  for (const el of document.querySelectorAll('.line .what, .line .time, .line.sub, .round .label, .note, .pill')) {
    if (el.scrollWidth > el.clientWidth + 0.5 || el.scrollHeight > el.clientHeight + 0.5) cut.push(el.textContent);
  }
  for (const el of document.querySelectorAll('#bar > *, #tray > *')) {
    const r = el.getBoundingClientRect();
    const outside = r.left < panel.left - 0.5 || r.right > panel.right + 0.5;
    if (outside) cut.push('outside: ' + (el.dataset.id || el.textContent));
  }
  return cut;
})()))";

// The expanded panel in the real window with the longest labels we know of in
// each of the four languages: the status block, the stop button and both trays
// show every text whole (the people row's names are the participants' own).
TEST_F(GtkDesktopMeetingsTest, TheSharePanelShowsItsLabelsWholeInEveryLanguage) {
  auto text = core::read_whole_file(std::string(VARNISK_SOURCE_DIR) + "/tests/data/meetings/share-labels.json");
  ASSERT_TRUE(text);
  auto labels = core::parse_strict_json(*text);
  ASSERT_TRUE(labels);
  auto state = varnisk::testing::make_state(temp_);
  auto capabilities = config::CapabilityStore::create(context_.capabilities);
  ASSERT_TRUE(capabilities);
  core::AsyncRuntime runtime{1, 1};
  commands::Dispatcher dispatcher{runtime};
  meetings::Meetings meetings({loop_, *desktop_, *dialogs_, *shortcuts_, *placement_, {}, core::system_clock(), 1,
                               temp_ / "config", nullptr});
  varnisk::testing::FakeCallAnswers call_answers;
  commands::register_meeting_commands(dispatcher, meetings, call_answers);
  auto gate = commands::make_command_gate(**capabilities, dispatcher, *state);
  std::optional<meetings::PanelSize> asked;  // the size the panel page asked for last
  int state_calls = 0;
  desktop_->set_command_handler([&](const CommandCall& call, CommandReply reply) {
    if (call.command == "share_panel_state") ++state_calls;
    if (call.command == "share_panel_resize") {
      const auto args = core::parse_json(call.args_json).value();
      asked = meetings::clamp_panel_size(args.at("width").get<double>(), args.at("height").get<double>());
    }
    gate(call, std::move(reply));
  });
  const auto eval = [&](const std::string& script) {
    std::optional<Result<std::string>> out;
    EXPECT_TRUE(desktop_->evaluate_script("share-panel", script, [&](Result<std::string> r) { out = std::move(r); }));
    spin_gtk_until([&] { return out.has_value(); });
    return out && out->ok() ? out->value() : std::string();
  };
  // Measured once the window has the size the page asked for. The page's calls arrive in
  // order: once a call made now has come, so has any size it asked for before.
  const auto cut_texts = [&] {
    const int before = state_calls;
    (void)eval("window.__varnisk.invoke('share_panel_state'); 1");
    EXPECT_TRUE(spin_gtk_until([&] { return state_calls > before; }));
    EXPECT_TRUE(spin_gtk_until([&] {
      return asked && eval("innerWidth + 'x' + innerHeight") ==
                          "\"" + std::to_string(asked->width) + "x" + std::to_string(asked->height) + "\"";
    }));
    return core::parse_strict_json(core::parse_strict_json(eval(kCutTexts))->get<std::string>()).value();
  };

  for (const auto& [lang, words] : labels->items()) {
    SCOPED_TRACE(lang);
    core::Json payload = {{"state", {{"elapsedMs", 4027000}, {"speaker", "Ayşe Yılmaz"}, {"mic", true},
                                     {"canMic", true}, {"cam", false}, {"canCam", true}, {"unread", 3},
                                     {"canReact", false}}},
                          {"labels", words}, {"lang", lang}, {"rtl", lang == "ar"}};
    std::optional<Status> opened;
    meetings.panel().open(payload, "main", [&](Status s) { opened = std::move(s); });
    ASSERT_TRUE(spin_gtk_until([&] { return opened.has_value(); }));
    ASSERT_TRUE(*opened) << opened->error();
    ASSERT_TRUE(spin_gtk_until([&] {
      return eval("document.documentElement.lang + ' ' + !!document.querySelector('[data-id=stop] .label')") ==
             "\"" + lang + " true\"";
    }));
    EXPECT_EQ(cut_texts(), core::Json::array()) << "speaker line";
    payload["state"]["speaker"] = "";
    ASSERT_TRUE(meetings.panel().update(payload, "main"));
    EXPECT_EQ(cut_texts(), core::Json::array()) << "quiet line";
    // Whoever speaks, the panel keeps its width; a long name is cut, the label's words are not.
    const int width = asked->width;
    payload["state"]["speaker"] = std::string(30, 'W') + " Öztürk-Yılmaz";
    ASSERT_TRUE(meetings.panel().update(payload, "main"));
    EXPECT_EQ(cut_texts(), core::Json::array()) << "a long name";
    EXPECT_EQ(asked->width, width);
    for (const char* tray : {"leave", "react"}) {
      (void)eval(std::string("document.querySelector('[data-id=") + tray + "]').click(); 1");
      ASSERT_TRUE(spin_gtk_until([&] { return eval("document.getElementById('tray').hidden") == "false"; }));
      EXPECT_EQ(cut_texts(), core::Json::array()) << tray << " tray";
      (void)eval(std::string("document.querySelector('[data-id=") + tray + "]').click(); 1");
    }
    meetings.panel().close_share_panel();
    ASSERT_TRUE(spin_gtk_until([&] { return !desktop_->has_window("share-panel"); }));
  }
}

class GtkDesktopXTestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    injection_ = xtest_input_injection();
    ASSERT_TRUE(injection_.supported);
    injector_ = injection_.make();
    ASSERT_TRUE(injector_);
  }
  void TearDown() override {
    injector_.reset();
    if (window_) gtk_widget_destroy(window_);
  }
  // A plain GTK window at (x, y) with `child`, shown, under the pointer and holding the keyboard,
  // which follows the pointer under Xvfb whatever an earlier test focused.
  void show_at(GtkWidget* child, int x, int y) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 300, 120);
    gtk_window_move(GTK_WINDOW(window_), x, y);
    gtk_container_add(GTK_CONTAINER(window_), child);
    gtk_widget_show_all(window_);
    ASSERT_TRUE(spin_gtk_until([&] { return gtk_widget_get_mapped(window_); }));
    varnisk::testing::x_focus_follows_pointer();
    ASSERT_TRUE(varnisk::testing::move_sure(*injector_, window_, x + 150, y + 60,
                                            [&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(window_)); }));
  }

  InputInjection injection_;
  std::unique_ptr<InputInjector> injector_;
  GtkWidget* window_ = nullptr;
};

TEST_F(GtkDesktopXTestTest, ThePointerMovesInRootPixels) {
  ASSERT_TRUE(injector_->move_pointer(1234, 567));
  EXPECT_EQ(pointer_seen_by_xdotool(), std::pair(1234, 567));
  ASSERT_TRUE(injector_->move_pointer(0, 899));
  EXPECT_EQ(pointer_seen_by_xdotool(), std::pair(0, 899));
}

TEST_F(GtkDesktopXTestTest, KeysAndUnicodeTextReachTheFocusedWidget) {
  GtkWidget* entry = gtk_entry_new();
  show_at(entry, 100, 100);
  gtk_widget_grab_focus(entry);
  ASSERT_TRUE(injector_->key(KEY_LEFTSHIFT, true));
  ASSERT_TRUE(injector_->key(KEY_H, true));
  ASSERT_TRUE(injector_->key(KEY_H, false));
  ASSERT_TRUE(injector_->key(KEY_LEFTSHIFT, false));
  ASSERT_TRUE(injector_->key(KEY_I, true));
  ASSERT_TRUE(injector_->key(KEY_I, false));
  ASSERT_TRUE(injector_->text(" ğüé €ß 😀", [](auto deadline) {
    std::this_thread::sleep_until(deadline);
    return true;
  }));
  const std::string expected = "Hi ğüé €ß 😀";
  EXPECT_TRUE(spin_gtk_until([&] { return gtk_entry_get_text(GTK_ENTRY(entry)) == expected; },
                             std::chrono::seconds(10)))
      << gtk_entry_get_text(GTK_ENTRY(entry));
}

// Text types on the keyboard's own keys where it can and lends empty key codes to the rest: more
// characters than there are empty codes, and a text typed while the controller holds Shift, arrive
// as written while the widget takes them in as they come (typed on a thread, as the input thread does).
TEST_F(GtkDesktopXTestTest, TextBeyondTheEmptyKeyCodesAndUnderAHeldShiftArrivesAsWritten) {
  GtkWidget* entry = gtk_entry_new();
  show_at(entry, 100, 100);
  gtk_widget_grab_focus(entry);
  const std::string mixed = "Ağaç ŞİMDİ! Çok güzel; ÖĞRENCİ 42 «ÿ» ĞÜŞİÖÇ ğüşıöç ÂÊÎÔÛ âêîôû ÀÈÌÒÙ àèìòù ";
  const std::string shifted = "shift held: abc 123";
  const auto type = [this](std::string text, bool shift) {
    std::atomic<bool> done{false};
    std::thread typist([&] {
      if (shift) (void)injector_->key(KEY_LEFTSHIFT, true);
      EXPECT_TRUE(injector_->text(text, [](auto deadline) {
        std::this_thread::sleep_until(deadline);
        return true;
      }));
      if (shift) (void)injector_->key(KEY_LEFTSHIFT, false);
      done.store(true);
    });
    EXPECT_TRUE(spin_gtk_until([&] { return done.load(); }, std::chrono::seconds(20)));
    typist.join();
  };
  type(mixed, false);
  type(shifted, true);
  EXPECT_TRUE(spin_gtk_until([&] { return gtk_entry_get_text(GTK_ENTRY(entry)) == mixed + shifted; },
                             std::chrono::seconds(10)))
      << gtk_entry_get_text(GTK_ENTRY(entry));
}

TEST_F(GtkDesktopXTestTest, ButtonsAndWheelNotchesArrive) {
  GtkWidget* button = gtk_button_new_with_label("press");
  int clicks = 0;
  g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer n) { ++*static_cast<int*>(n); }), &clicks);
  struct Scrolls {
    int up = 0, down = 0, left = 0, right = 0;
  } scrolls;
  show_at(button, 300, 300);
  gtk_widget_add_events(window_, GDK_SCROLL_MASK);
  g_signal_connect(window_, "scroll-event", G_CALLBACK(+[](GtkWidget*, GdkEventScroll* e, gpointer data) {
                     auto* s = static_cast<Scrolls*>(data);
                     if (e->direction == GDK_SCROLL_UP) ++s->up;
                     if (e->direction == GDK_SCROLL_DOWN) ++s->down;
                     if (e->direction == GDK_SCROLL_LEFT) ++s->left;
                     if (e->direction == GDK_SCROLL_RIGHT) ++s->right;
                     return FALSE;
                   }),
                   &scrolls);
  ASSERT_TRUE(varnisk::testing::click_sure(*injector_, window_, 300 + 150, 300 + 60, [&] {
    return (gtk_widget_get_state_flags(button) & GTK_STATE_FLAG_PRELIGHT) != 0;
  }));
  EXPECT_TRUE(spin_gtk_until([&] { return clicks == 1; }, std::chrono::seconds(10)));
  ASSERT_TRUE(injector_->wheel(3, 0));
  ASSERT_TRUE(injector_->wheel(-2, 0));
  ASSERT_TRUE(injector_->wheel(0, 4));
  EXPECT_TRUE(spin_gtk_until([&] { return scrolls.down == 3 && scrolls.up == 2 && scrolls.right == 4; },
                             std::chrono::seconds(10)))
      << scrolls.down << " " << scrolls.up << " " << scrolls.right;
  EXPECT_EQ(scrolls.left, 0);
}

// The injector gives back what it held: a key left down is released when it goes.
TEST_F(GtkDesktopXTestTest, AnInjectorLetsGoOfHeldKeysWhenItGoes) {
  GtkWidget* entry = gtk_entry_new();
  show_at(entry, 100, 400);
  gtk_widget_grab_focus(entry);
  ASSERT_TRUE(injector_->key(KEY_LEFTSHIFT, true));
  injector_.reset();
  injector_ = injection_.make();
  ASSERT_TRUE(injector_->key(KEY_A, true));
  ASSERT_TRUE(injector_->key(KEY_A, false));
  EXPECT_TRUE(spin_gtk_until([&] { return std::string(gtk_entry_get_text(GTK_ENTRY(entry))) == "a"; },
                             std::chrono::seconds(10)))
      << gtk_entry_get_text(GTK_ENTRY(entry));
}

}  // namespace
}  // namespace varnisk::platform::gtk
#endif
