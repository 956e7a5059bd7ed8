// The desktop tray over the session bus: a StatusNotifierWatcher of our own
// takes the item's registration, then the test reads the exported menu and
// clicks its items through dbusmenu, as a panel would. Runs where a display and
// a session bus are there (the desktop check); elsewhere it skips.
#ifdef VARNISK_HAVE_DESKTOP
#include "platform/gtk/gtk_tray.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dbus/dbus_bus.h"
#include "platform/glib_owners.h"
#include "platform/gtk/gtk_main_loop.h"
#include "platform/headless/headless_desktop.h"
#include "platform/headless/headless_dialogs.h"
#include "platform/headless/headless_opener.h"
#include "shell/app_shell.h"
#include "support/gtk_loop.h"
#include "support/seam_fakes.h"
#include "support/slow_bus_get.h"
#include "support/state_fixture.h"
#include "support/temp_folder.h"
#include "tray/tray_controller.h"

namespace varnisk::platform::gtk {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// The criticals one GLib log domain raises while this lives.
class CriticalCount {
 public:
  explicit CriticalCount(const char* domain)
      : domain_(domain),
        handler_(g_log_set_handler(
            domain, G_LOG_LEVEL_CRITICAL,
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer count) { ++*static_cast<int*>(count); }, &count_)) {}
  ~CriticalCount() { g_log_remove_handler(domain_, handler_); }
  CriticalCount(const CriticalCount&) = delete;
  CriticalCount& operator=(const CriticalCount&) = delete;
  int count() const { return count_; }

 private:
  const char* domain_;
  int count_ = 0;
  guint handler_;
};

// One menu entry as dbusmenu exports it.
struct ExportedItem {
  std::int32_t id = 0;
  std::string label;
  bool enabled = true;
  bool separator = false;
  std::optional<std::int32_t> toggle_state;
};

// A panel stand-in: owns the watcher name on its own connection, records the
// item that registers, and talks to the item from a second connection so that
// every call is a real round trip through the bus.
class MockWatcher {
 public:
  MockWatcher() {
    glib::Chars address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!address) return;
    bus_.reset(open_connection(address.get()));
    panel_.reset(open_connection(address.get()));
    if (!bus_ || !panel_) return;
    info_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable{&MockWatcher::on_call, &MockWatcher::on_property, nullptr, {}};
    g_dbus_connection_register_object(bus_.get(), "/StatusNotifierWatcher", info_->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    come_back();
  }
  ~MockWatcher() {
    leave();
    if (info_) g_dbus_node_info_unref(info_);
  }

  // The watcher's name given up and taken again, as a panel that stops and starts does. Its
  // connections stay: dropping a connection while GDBus's thread still works on it can deadlock
  // that thread against the main loop in this GLib.
  void leave() {
    if (owner_) g_bus_unown_name(owner_);
    owner_ = 0;
    owned_ = false;
  }
  void come_back() {
    if (!bus_ || owner_) return;
    owner_ = g_bus_own_name_on_connection(bus_.get(), kWatcherName, G_BUS_NAME_OWNER_FLAGS_NONE,
                                          [](GDBusConnection*, const gchar*, gpointer self) {
                                            static_cast<MockWatcher*>(self)->owned_ = true;
                                          },
                                          nullptr, this, nullptr);
  }

  bool ready() const { return owned_; }
  bool item_registered() const { return !item_service_.empty(); }

  // The item's property over org.freedesktop.DBus.Properties.
  glib::Variant item_property(const char* name) {
    auto reply = call(item_service_, item_path_, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return nullptr;
    GVariant* inner = nullptr;
    g_variant_get(reply.get(), "(v)", &inner);
    return glib::Variant(inner);
  }

  std::vector<ExportedItem> layout() {
    std::vector<ExportedItem> items;
    auto reply = call(item_service_, menu_path(), "com.canonical.dbusmenu", "GetLayout",
                      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply) return items;
    glib::Variant root(g_variant_get_child_value(reply.get(), 1));
    glib::Variant children(g_variant_get_child_value(root.get(), 2));
    for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
      glib::Variant boxed(g_variant_get_child_value(children.get(), i));
      glib::Variant child(g_variant_get_variant(boxed.get()));
      items.push_back(exported_item(child.get()));
    }
    return items;
  }

  // The item with `label` anywhere in the menu, submenus included.
  std::optional<ExportedItem> find(const std::string& label) {
    auto reply = call(item_service_, menu_path(), "com.canonical.dbusmenu", "GetLayout",
                      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply) return std::nullopt;
    glib::Variant root(g_variant_get_child_value(reply.get(), 1));
    return find_below(root.get(), label);
  }

  bool click(std::int32_t id) {
    return call(item_service_, menu_path(), "com.canonical.dbusmenu", "Event",
                g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u)) != nullptr;
  }

 private:
  static GDBusConnection* open_connection(const char* address) {
    auto bus = open_dbus_connection(address);
    return bus ? bus->release() : nullptr;
  }

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<MockWatcher*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      // Items name either their bus name or, as this library does, their object path.
      if (service[0] == '/') {
        self->item_service_ = sender;
        self->item_path_ = service;
      } else {
        self->item_service_ = service;
        self->item_path_ = "/StatusNotifierItem";
      }
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError**, gpointer data) {
    auto* self = static_cast<MockWatcher*>(data);
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    const gchar* items[] = {self->item_service_.c_str(), nullptr};
    return g_variant_new_strv(items, self->item_service_.empty() ? 0 : 1);
  }

  static ExportedItem exported_item(GVariant* node) {
    ExportedItem item;
    g_variant_get_child(node, 0, "i", &item.id);
    glib::Variant props(g_variant_get_child_value(node, 1));
    const gchar* text = nullptr;
    if (g_variant_lookup(props.get(), "label", "&s", &text)) item.label = text;
    gboolean enabled = TRUE;
    if (g_variant_lookup(props.get(), "enabled", "b", &enabled)) item.enabled = enabled;
    if (g_variant_lookup(props.get(), "type", "&s", &text)) item.separator = g_strcmp0(text, "separator") == 0;
    std::int32_t state = 0;
    if (g_variant_lookup(props.get(), "toggle-state", "i", &state)) item.toggle_state = state;
    return item;
  }

  static std::optional<ExportedItem> find_below(GVariant* node, const std::string& label) {
    glib::Variant children(g_variant_get_child_value(node, 2));
    for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
      glib::Variant boxed(g_variant_get_child_value(children.get(), i));
      glib::Variant child(g_variant_get_variant(boxed.get()));
      if (auto item = exported_item(child.get()); item.label == label) return item;
      if (auto below = find_below(child.get(), label)) return below;
    }
    return std::nullopt;
  }

  std::string menu_path() {
    auto menu = item_property("Menu");
    return menu ? g_variant_get_string(menu.get(), nullptr) : "/";
  }

  // An asynchronous call, waited for on the loop: the item answers from the same loop.
  glib::Variant call(const std::string& service, const std::string& path, const char* interface, const char* method,
                     GVariant* parameters) {
    struct Pending {
      bool done = false;
      GVariant* reply = nullptr;
    } pending;
    g_dbus_connection_call(
        panel_.get(), service.c_str(), path.c_str(), interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          p->done = true;
        },
        &pending);
    varnisk::testing::spin_gtk_until([&] { return pending.done; });
    return glib::Variant(pending.reply);
  }

  glib::Object<GDBusConnection> bus_;
  glib::Object<GDBusConnection> panel_;
  GDBusNodeInfo* info_ = nullptr;
  guint owner_ = 0;
  bool owned_ = false;
  std::string item_service_;
  std::string item_path_;
};

class GtkTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!display || !*display || !bus || !*bus || !gtk_init_check(nullptr, nullptr)) {
      GTEST_SKIP() << "no display or session bus";
    }
    varnisk::testing::let_the_tray_race_critical_pass();
    watcher_ = std::make_unique<MockWatcher>();
    ASSERT_TRUE(varnisk::testing::spin_gtk_until([&] { return watcher_->ready(); }));
  }

  static TrayMenu menu() {
    using Kind = TrayMenuItem::Kind;
    return {{Kind::Item, "status", "Connecting", false, false, {}},
            {Kind::Separator, "", "", true, false, {}},
            {Kind::Item, "show", "Show", true, false, {}},
            {Kind::Check, "autostart", "Start at sign-in", true, true, {}},
            {Kind::Item, "quit", "Quit", true, false, {}}};
  }

  std::unique_ptr<MockWatcher> watcher_;
};

// The main window's close, told through the real tray on the session bus: while a
// StatusNotifierWatcher (a panel's stand-in) owns its name, the notice says the program goes on
// in the background; without one, it also says that starting the program again brings the window
// back. The tray follows the watcher coming and going.
TEST_F(GtkTrayTest, TheHideNoticeFollowsWhetherAHostIsOnTheBus) {
  varnisk::testing::TempFolder folder;
  auto state = varnisk::testing::make_state(folder);
  GtkMainLoop loop;
  GtkTray tray;
  tray::TrayController controller(*state, tray, loop);
  ASSERT_TRUE(controller.create(std::nullopt));
  platform::headless::HeadlessDesktop desktop;
  platform::headless::HeadlessOpener opener;
  platform::headless::HeadlessDialogs dialogs;
  varnisk::testing::FakeNotices notices;
  std::vector<std::string> bodies;
  notices.on_show = [&](const std::string&, const std::string&, const std::string& body) { bodies.push_back(body); };
  varnisk::testing::FakeMeetingWindows meetings;
  varnisk::testing::FakeRunningSession session;

  const std::string with_host = "You will keep getting notifications for new messages.";
  const std::string without_host = with_host +
                                   " Start Varnisk Hub again to bring its window back; its icon in your app launcher "
                                   "also offers Quit.";
  struct Case {
    bool watcher;
    std::string body;
  };
  for (const Case& c : {Case{true, with_host}, Case{false, without_host}, Case{true, with_host}}) {
    SCOPED_TRACE(c.watcher ? "a watcher on the bus" : "no watcher");
    if (c.watcher && !watcher_->ready()) {
      watcher_->come_back();
      ASSERT_TRUE(varnisk::testing::spin_gtk_until([&] { return watcher_->ready(); }));
    }
    if (!c.watcher) watcher_->leave();
    ASSERT_TRUE(varnisk::testing::spin_gtk_until([&] { return controller.shown_by_desktop() == c.watcher; }));
    // A new run: its first close tells.
    shell::AppShell shell(*state, desktop, opener, dialogs, notices, meetings, loop, session, controller);
    desktop.set_window_event_handler([&](const platform::WindowEvent& e) { return shell.on_window_event(e); });
    shell.show_main_window();
    bodies.clear();
    desktop.user_close("main");
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0], c.body);
    desktop.set_window_event_handler({});
    (void)desktop.destroy("main");
  }
}

TEST_F(GtkTrayTest, PanelReadsTheMenuAndItsClicksReachTheHandler) {
  GtkTray tray;
  std::vector<std::string> picked;
  TrayHandlers handlers;
  handlers.menu_item = [&](const std::string& id) { picked.push_back(id); };
  core::RgbaImage icon{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0x80)};
  ASSERT_TRUE(tray.create({"main-tray", "Varnisk Hub", icon, menu()}, handlers));
  ASSERT_TRUE(varnisk::testing::spin_gtk_until([&] { return watcher_->item_registered(); }));

  auto id = watcher_->item_property("Id");
  ASSERT_TRUE(id);
  EXPECT_STREQ(g_variant_get_string(id.get(), nullptr), "main-tray");
  auto title = watcher_->item_property("Title");
  ASSERT_TRUE(title);
  EXPECT_STREQ(g_variant_get_string(title.get(), nullptr), "Varnisk Hub");

  const auto items = watcher_->layout();
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].label, "Connecting");
  EXPECT_FALSE(items[0].enabled);
  EXPECT_TRUE(items[1].separator);
  EXPECT_EQ(items[3].label, "Start at sign-in");
  EXPECT_EQ(items[3].toggle_state, 1);

  const auto quit = watcher_->find("Quit");
  ASSERT_TRUE(quit);
  ASSERT_TRUE(watcher_->click(quit->id));
  ASSERT_TRUE(varnisk::testing::spin_gtk_until([&] { return !picked.empty(); }));
  EXPECT_EQ(picked, std::vector<std::string>{"quit"});
}

TEST_F(GtkTrayTest, RelabelsAndSwitchesOffInPlace) {
  GtkTray tray;
  std::vector<std::string> picked;
  TrayHandlers handlers;
  handlers.menu_item = [&](const std::string& id) { picked.push_back(id); };
  ASSERT_TRUE(tray.create({"main-tray", "Varnisk Hub", std::nullopt, menu()}, handlers));
  ASSERT_TRUE(varnisk::testing::spin_gtk_until([&] { return watcher_->item_registered(); }));

  ASSERT_TRUE(tray.set_item_label("status", "Connected"));
  ASSERT_TRUE(tray.set_item_enabled("show", false));
  ASSERT_TRUE(tray.set_tooltip("Varnisk Hub (3)"));
  EXPECT_FALSE(tray.set_item_label("missing", "x"));
  ASSERT_TRUE(varnisk::testing::spin_gtk_until([&] {
    const auto status = watcher_->find("Connected");
    const auto show = watcher_->find("Show");
    return status && show && !show->enabled;
  }));
  auto title = watcher_->item_property("Title");
  ASSERT_TRUE(title);
  EXPECT_STREQ(g_variant_get_string(title.get(), nullptr), "Varnisk Hub (3)");

  // A disabled item ignores a click, as in a real menu.
  ASSERT_TRUE(watcher_->click(watcher_->find("Show")->id));
  {
    CriticalCount gtk_criticals("Gtk");
    ASSERT_TRUE(tray.set_menu({{TrayMenuItem::Kind::Item, "about", "About", true, false, {}}}));
    EXPECT_EQ(gtk_criticals.count(), 0);  // the old menu's secondary target is let go first
  }
  ASSERT_TRUE(varnisk::testing::spin_gtk_until([&] { return watcher_->find("About").has_value(); }));
  ASSERT_TRUE(watcher_->click(watcher_->find("About")->id));
  ASSERT_TRUE(varnisk::testing::spin_gtk_until([&] { return !picked.empty(); }));
  EXPECT_EQ(picked, std::vector<std::string>{"about"});
}

// GTK flips a check item's mark on a click before the program hears of it, also for an item
// that is switched off; the marks must still show the program's state: the active account, and
// start at sign-in as the policy fixed it.
TEST_F(GtkTrayTest, ClicksLeaveEveryCheckMarkAsTheProgramSetIt) {
  using Kind = TrayMenuItem::Kind;
  const auto accounts_menu = [](bool first_active) {
    return TrayMenu{{Kind::Submenu, "accounts", "Accounts", true, false,
                     {{Kind::Check, "account:0", "one.example", true, first_active, {}},
                      {Kind::Check, "account:1", "two.example", true, !first_active, {}}}},
                    {Kind::Check, "autostart", "Start at sign-in", false, true, {}},
                    {Kind::Item, "quit", "Quit", true, false, {}}};
  };
  GtkTray tray;
  std::vector<std::string> picked;
  TrayHandlers handlers;
  handlers.menu_item = [&](const std::string& id) { picked.push_back(id); };
  ASSERT_TRUE(tray.create({"main-tray", "Varnisk Hub", std::nullopt, accounts_menu(true)}, handlers));
  ASSERT_TRUE(varnisk::testing::spin_gtk_until([&] { return watcher_->item_registered(); }));
  const auto mark = [&](const std::string& label) -> std::optional<std::int32_t> {
    const auto item = watcher_->find(label);
    return item ? item->toggle_state : std::nullopt;
  };
  ASSERT_TRUE(varnisk::testing::spin_gtk_until([&] { return mark("one.example") == 1; }));

  for (const char* label : {"one.example", "two.example", "Start at sign-in", "Quit"}) {
    const auto item = watcher_->find(label);
    ASSERT_TRUE(item) << label;
    ASSERT_TRUE(watcher_->click(item->id)) << label;
  }
  // Clicks are handled in order: once "quit" arrived, the others have been handled.
  ASSERT_TRUE(varnisk::testing::spin_gtk_until([&] { return !picked.empty() && picked.back() == "quit"; }));
  EXPECT_EQ(picked, (std::vector<std::string>{"account:0", "account:1", "quit"}));
  EXPECT_EQ(mark("one.example"), 1);  // still the active account
  EXPECT_EQ(mark("two.example"), 0);  // until the program shows the switch
  EXPECT_EQ(mark("Start at sign-in"), 1);

  // The program shows a new state with a new menu.
  ASSERT_TRUE(tray.set_menu(accounts_menu(false)));
  ASSERT_TRUE(varnisk::testing::spin_gtk_until([&] { return mark("two.example") == 1; }));
  EXPECT_EQ(mark("one.example"), 0);
}

// The tray library asks for its own bus connection and watches the host's name at once; when
// the name comes back first, it never registers the item. Made to lose that race, the item is
// made again and reaches the host with the menu as the program left it.
TEST_F(GtkTrayTest, AnItemThatMissedTheHostIsMadeAgain) {
  using varnisk::testing::SlowTrayBusGet;
  GtkTray tray;
  std::vector<std::string> picked;
  TrayHandlers handlers;
  handlers.menu_item = [&](const std::string& id) { picked.push_back(id); };
  const int lost_before = SlowTrayBusGet::races_lost();
  {
    SlowTrayBusGet slow(std::chrono::milliseconds(300));
    const int held_before = SlowTrayBusGet::held();
    ASSERT_TRUE(tray.create({"main-tray", "Varnisk Hub", std::nullopt, menu()}, handlers));
    ASSERT_TRUE(varnisk::testing::spin_gtk_until([&] { return SlowTrayBusGet::held() > held_before; }));
  }
  ASSERT_TRUE(tray.set_item_label("status", "Connected"));
  ASSERT_TRUE(tray.set_tooltip("Varnisk Hub (2)"));
  ASSERT_TRUE(varnisk::testing::spin_gtk_until([&] { return watcher_->item_registered(); }));
  EXPECT_GT(SlowTrayBusGet::races_lost(), lost_before) << "the library won the race: nothing was made again";

  auto title = watcher_->item_property("Title");
  ASSERT_TRUE(title);
  EXPECT_STREQ(g_variant_get_string(title.get(), nullptr), "Varnisk Hub (2)");
  ASSERT_TRUE(varnisk::testing::spin_gtk_until([&] { return watcher_->find("Connected").has_value(); }));
  ASSERT_TRUE(watcher_->click(watcher_->find("Quit")->id));
  ASSERT_TRUE(varnisk::testing::spin_gtk_until([&] { return !picked.empty(); }));
  EXPECT_EQ(picked, std::vector<std::string>{"quit"});
}

// An item goes without a critical: made again after it missed the host, removed, and dropped
// with the tray at exit.
TEST_F(GtkTrayTest, ItemsGoWithoutAnObjectCritical) {
  using varnisk::testing::SlowTrayBusGet;
  CriticalCount criticals("GLib-GObject");
  {
    GtkTray tray;
    {
      SlowTrayBusGet slow(std::chrono::milliseconds(300));
      const int held_before = SlowTrayBusGet::held();
      ASSERT_TRUE(tray.create({"main-tray", "Varnisk Hub", std::nullopt, menu()}, {}));
      ASSERT_TRUE(varnisk::testing::spin_gtk_until([&] { return SlowTrayBusGet::held() > held_before; }));
    }
    ASSERT_TRUE(varnisk::testing::spin_gtk_until([&] { return watcher_->item_registered(); }));
    tray.remove();
    EXPECT_EQ(criticals.count(), 0) << "made again, then removed";
    ASSERT_TRUE(tray.create({"main-tray", "Varnisk Hub", std::nullopt, menu()}, {}));
    ASSERT_TRUE(varnisk::testing::spin_gtk_until([&] { return watcher_->find("Quit").has_value(); }));
  }
  EXPECT_EQ(criticals.count(), 0) << "with the tray";
}

// The icon files live in a private folder that goes with the icon, also when the
// process image is about to be replaced (no destructor runs then); the icon can
// be made again afterwards.
TEST_F(GtkTrayTest, RemovingTheIconLeavesNoFolderBehind) {
  GtkTray tray;
  core::RgbaImage icon{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0x80)};
  const auto icon_folder = [&] {
    auto path = watcher_->item_property("IconThemePath");
    return path ? std::filesystem::path(g_variant_get_string(path.get(), nullptr)) : std::filesystem::path();
  };
  std::vector<std::filesystem::path> folders;
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(tray.create({"main-tray", "Varnisk Hub", icon, menu()}, {}));
    ASSERT_TRUE(varnisk::testing::spin_gtk_until([&] { return watcher_->item_registered(); }));
    ASSERT_TRUE(varnisk::testing::spin_gtk_until([&] { return !icon_folder().empty(); }));
    const auto folder = icon_folder();
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_FALSE(std::filesystem::is_empty(folder));
    tray.remove();
    EXPECT_FALSE(tray.exists());
    EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
    folders.push_back(folder);
  }
  EXPECT_NE(folders[0], folders[1]);
}

}  // namespace
}  // namespace varnisk::platform::gtk
#endif
