// The meetings' windows, displays, consent dialog and XTest input on the real
// desktop backend. Runs only where a display is there (the desktop check runs
// it under Xvfb, one 1400 × 900 screen); elsewhere it skips. The injected
// input is observed with xdotool and with plain GTK widgets.
#ifdef VARNISK_HAVE_DESKTOP
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <cstdio>
#include <memory>

#include "config/app_config.h"
#include "config/embedded_files.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/gtk_main_loop.h"
#include "platform/gtk/gtk_windows_extra.h"
#include "platform/gtk/xtest_injector.h"
#include "support/gtk_loop.h"
#include "support/temp_folder.h"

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

class GtkDesktopMeetingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    GtkDesktopOptions options;
    options.data_dir = (temp_ / "data").string();
    options.cache_dir = (temp_ / "cache").string();
    desktop_ = std::make_unique<GtkDesktop>(loop_, [](const std::string&) { return std::nullopt; }, options);
    placement_ = std::make_unique<GtkWindowPlacement>(*desktop_);
  }
  void TearDown() override {
    placement_.reset();
    desktop_.reset();
  }

  bool frame_is(const std::string& label, WindowFrame expected) {
    return spin_gtk_until([&] {
      auto frame = placement_->outer_frame(label);
      return frame && frame->x == expected.x && frame->y == expected.y && frame->width == expected.width &&
             frame->height == expected.height;
    }, std::chrono::seconds(10));
  }

  varnisk::testing::TempFolder temp_;
  GtkMainLoop loop_;
  std::unique_ptr<GtkDesktop> desktop_;
  std::unique_ptr<GtkWindowPlacement> placement_;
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
  desktop_->message(box, [&](bool allowed) { answer = allowed; });
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(spin_gtk_until([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
      if (GTK_IS_MESSAGE_DIALOG(w->data)) dialog = GTK_WIDGET(w->data);
    }
    g_list_free(windows);
    return dialog && gtk_widget_get_mapped(dialog);
  }));
  GtkMessageType type = GTK_MESSAGE_OTHER;
  g_object_get(dialog, "message-type", &type, nullptr);
  EXPECT_EQ(type, GTK_MESSAGE_WARNING);
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(desktop_->native_window("main")));
  // Enter on the dialog gives its default answer: deny.
  gtk_window_activate_default(GTK_WINDOW(dialog));
  ASSERT_TRUE(spin_gtk_until([&] { return answer.has_value(); }));
  EXPECT_FALSE(*answer);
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
  // A plain GTK window at (x, y) with `child`, shown and under the pointer.
  void show_at(GtkWidget* child, int x, int y) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 300, 120);
    gtk_window_move(GTK_WINDOW(window_), x, y);
    gtk_container_add(GTK_CONTAINER(window_), child);
    gtk_widget_show_all(window_);
    ASSERT_TRUE(spin_gtk_until([&] { return gtk_widget_get_mapped(window_); }));
    ASSERT_TRUE(injector_->move_pointer(x + 150, y + 60));
    spin_gtk_until([] { return false; }, std::chrono::milliseconds(300));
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
  ASSERT_TRUE(injector_->text(" ğüé €ß 😀"));
  const std::string expected = "Hi ğüé €ß 😀";
  EXPECT_TRUE(spin_gtk_until([&] { return gtk_entry_get_text(GTK_ENTRY(entry)) == expected; },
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
  ASSERT_TRUE(injector_->button(MouseButton::Left, true));
  ASSERT_TRUE(injector_->button(MouseButton::Left, false));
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
