#include "platform/gtk/gtk_tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/atomic_file.h"
#include "platform/glib_owners.h"

namespace varnisk::platform::gtk {
namespace {

using Kind = TrayMenuItem::Kind;

// Our reference to a menu we built: destroyed and released together.
struct MenuRelease {
  void operator()(GtkWidget* widget) const {
    if (!widget) return;
    gtk_widget_destroy(widget);
    g_object_unref(widget);
  }
};

// The item id travels with the widget; the handler reads it back on activation.
constexpr const char* kItemIdKey = "varnisk-tray-item";
// A check item's mark as the program set it (absent: unchecked).
constexpr const char* kMarkKey = "varnisk-tray-mark";

// The host's name on the session bus, and how long a new item may take to reach it.
constexpr const char* kHostName = "org.kde.StatusNotifierWatcher";
constexpr guint kRegisterWithinMs = 2000;
constexpr int kMostRemakes = 3;

// A themed name the host cannot find shows a placeholder until the first icon file exists.
constexpr const char* kPlaceholderIcon = "application-x-executable";

bool reached_host(AppIndicator* indicator) {
  gboolean connected = FALSE;
  g_object_get(indicator, "connected", &connected, nullptr);
  return connected;
}

}  // namespace

struct GtkTray::Parts {
  glib::Object<AppIndicator> indicator;
  std::string id;
  TrayMenu menu_spec;  // the menu as the program last set it, for an item made again
  std::unique_ptr<GtkWidget, MenuRelease> menu;  // our own (sunk) reference to the menu on the item
  std::map<std::string, GtkWidget*> items;         // the current menu's items by id
  TrayHandlers handlers;
  std::filesystem::path icon_dir;  // ours alone: made with mkdtemp, mode 0700
  std::filesystem::path icon_file;
  unsigned icon_serial = 0;
  guint host_watch = 0;     // our own watch of the host's name
  bool host_present = false;
  guint register_check = 0;  // the timer that checks the item reached the host
  int remakes = 0;

  static void on_activate(GtkMenuItem* widget, gpointer data) {
    auto* self = static_cast<Parts*>(data);
    // GTK has flipped a check item's mark before this runs, also for a host's click on an item
    // that is switched off. The marks show the program's state, which only a new menu changes.
    self->restore_marks();
    // The host may send a click for an item that is switched off; a menu ignores it.
    if (!gtk_widget_is_sensitive(GTK_WIDGET(widget))) return;
    const auto* id = static_cast<const std::string*>(g_object_get_data(G_OBJECT(widget), kItemIdKey));
    if (id && self->handlers.menu_item) self->handlers.menu_item(*id);
  }

  void restore_marks() {
    for (const auto& [id, widget] : items) {
      if (!GTK_IS_CHECK_MENU_ITEM(widget)) continue;
      auto* check = GTK_CHECK_MENU_ITEM(widget);
      const bool mark = g_object_get_data(G_OBJECT(widget), kMarkKey) != nullptr;
      if (gtk_check_menu_item_get_active(check) == mark) continue;
      // Setting the mark activates the item again: that is no pick.
      g_signal_handlers_block_by_func(widget, reinterpret_cast<gpointer>(&Parts::on_activate), this);
      gtk_check_menu_item_set_active(check, mark);
      g_signal_handlers_unblock_by_func(widget, reinterpret_cast<gpointer>(&Parts::on_activate), this);
    }
  }

  GtkWidget* make_item(const TrayMenuItem& item) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
      case Kind::Separator:
        return gtk_separator_menu_item_new();
      case Kind::Check:
        widget = gtk_check_menu_item_new_with_label(item.label.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
        if (item.checked) g_object_set_data(G_OBJECT(widget), kMarkKey, GINT_TO_POINTER(1));
        break;
      case Kind::Submenu: {
        widget = gtk_menu_item_new_with_label(item.label.c_str());
        GtkWidget* submenu = gtk_menu_new();
        for (const auto& child : item.items) gtk_menu_shell_append(GTK_MENU_SHELL(submenu), make_item(child));
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
        break;
      }
      case Kind::Item:
        widget = gtk_menu_item_new_with_label(item.label.c_str());
        break;
    }
    gtk_widget_set_sensitive(widget, item.enabled);
    items[item.id] = widget;
    g_object_set_data_full(G_OBJECT(widget), kItemIdKey, new std::string(item.id),
                           [](gpointer id) { delete static_cast<std::string*>(id); });
    // Connected after the check state is set, so building the menu reports no pick.
    if (item.kind != Kind::Submenu) g_signal_connect(widget, "activate", G_CALLBACK(&Parts::on_activate), this);
    return widget;
  }

  void remove_icon_files() {
    std::error_code ec;
    if (!icon_dir.empty()) std::filesystem::remove_all(icon_dir, ec);
    icon_dir.clear();
    icon_file.clear();
  }
};

GtkTray::GtkTray() : parts_(std::make_unique<Parts>()) {}

GtkTray::~GtkTray() { remove(); }

void GtkTray::remove() {
  if (parts_->register_check) g_source_remove(parts_->register_check);
  if (parts_->host_watch) g_bus_unwatch_name(parts_->host_watch);
  parts_->register_check = parts_->host_watch = 0;
  parts_->host_present = false;
  parts_->remakes = 0;
  drop_indicator();
  parts_->items.clear();
  parts_->menu.reset();
  parts_->handlers = {};
  parts_->remove_icon_files();
}

bool GtkTray::exists() const { return parts_->indicator != nullptr; }

bool GtkTray::has_host() const { return parts_->host_present; }

Status GtkTray::create(const TrayIconSpec& spec, TrayHandlers handlers) {
  if (exists()) return fail("tray icon exists: " + spec.id);
  std::string pattern = (std::filesystem::temp_directory_path() / "varnisk-tray-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail("tray icon folder: " + std::string(std::strerror(errno)));
  parts_->icon_dir = pattern;
  parts_->handlers = std::move(handlers);
  parts_->id = spec.id;
  if (!make_indicator(kPlaceholderIcon, "", spec.tooltip)) return fail("tray icon could not be made");
  if (auto menu = set_menu(spec.menu); !menu) return menu;
  if (spec.icon) (void)set_icon(*spec.icon);
  app_indicator_set_status(parts_->indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
  watch_host();
  return {};
}

bool GtkTray::make_indicator(const std::string& icon, const std::string& icon_desc, const std::string& title) {
  parts_->indicator.reset(
      app_indicator_new(parts_->id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
  if (!parts_->indicator) return false;
  app_indicator_set_icon_theme_path(parts_->indicator.get(), parts_->icon_dir.c_str());
  if (!icon_desc.empty()) app_indicator_set_icon_full(parts_->indicator.get(), icon.c_str(), icon_desc.c_str());
  app_indicator_set_title(parts_->indicator.get(), title.c_str());
  return true;
}

// The library keeps a reference of its own to an item that lost its registration race (see
// below), so only disposing the item takes its item and menu off the bus. Its dispose releases
// the menu's bus server but keeps the pointer, so the dispose of the last unref released it a
// second time (a GLib critical at every exit): the server goes first, through its property,
// and every dispose after that finds none.
void GtkTray::drop_indicator() {
  if (!parts_->indicator) return;
  app_indicator_set_status(parts_->indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
  g_object_set(parts_->indicator.get(), "dbus-menu-server", nullptr, nullptr);
  g_object_run_dispose(G_OBJECT(parts_->indicator.get()));
  parts_->indicator.reset();
}

// When an item is made, libayatana-appindicator asks for its own bus connection and watches
// the host's name at once. If the host's name comes back first, the library builds its host
// proxy from the connection it does not have yet, and the item never registers (a GLib
// critical about g_dbus_proxy_new is all that shows). So while a host is on the bus, an item
// that has not reached it a while after it was made is made again.
void GtkTray::watch_host() {
  parts_->host_watch = g_bus_watch_name(
      G_BUS_TYPE_SESSION, kHostName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        static_cast<GtkTray*>(self)->parts_->host_present = true;
        static_cast<GtkTray*>(self)->check_registration_later();
      },
      [](GDBusConnection*, const gchar*, gpointer self) { static_cast<GtkTray*>(self)->parts_->host_present = false; },
      this, nullptr);
  check_registration_later();
}

void GtkTray::check_registration_later() {
  if (parts_->register_check) g_source_remove(parts_->register_check);
  parts_->register_check = g_timeout_add(
      kRegisterWithinMs,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkTray*>(data);
        self->parts_->register_check = 0;
        self->make_again_unless_registered();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkTray::make_again_unless_registered() {
  auto& parts = *parts_;
  if (!parts.indicator || !parts.host_present || reached_host(parts.indicator.get())) return;
  if (parts.remakes == kMostRemakes) return;
  ++parts.remakes;
  const auto text = [](const gchar* value) { return std::string(value ? value : ""); };
  const std::string title = text(app_indicator_get_title(parts.indicator.get()));
  std::string icon = text(app_indicator_get_icon(parts.indicator.get()));
  const std::string icon_desc = text(app_indicator_get_icon_desc(parts.indicator.get()));
  if (icon.empty()) icon = kPlaceholderIcon;
  // The old item goes first: the new one exports its item and menu at the same paths.
  drop_indicator();
  if (!make_indicator(icon, icon_desc, title)) return;
  // A menu is exported by the item it was given to, so the new item gets a menu of its own.
  const TrayMenu menu = parts.menu_spec;
  (void)set_menu(menu);
  app_indicator_set_status(parts.indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
  check_registration_later();
}

Status GtkTray::set_menu(const TrayMenu& menu) {
  if (!exists()) return fail("no tray icon");
  parts_->menu_spec = menu;
  parts_->items.clear();
  GtkWidget* shell = gtk_menu_new();
  g_object_ref_sink(shell);
  for (const auto& item : menu) gtk_menu_shell_append(GTK_MENU_SHELL(shell), parts_->make_item(item));
  gtk_widget_show_all(shell);
  // The library checks its secondary target against the new menu by walking up from the
  // target; from the old menu's item that walk ends in a GTK critical, so the target goes first.
  app_indicator_set_secondary_activate_target(parts_->indicator.get(), nullptr);
  app_indicator_set_menu(parts_->indicator.get(), GTK_MENU(shell));
  // The host's secondary action (a middle click: the item has no primary one) shows the main window.
  if (auto show = parts_->items.find("show"); show != parts_->items.end()) {
    app_indicator_set_secondary_activate_target(parts_->indicator.get(), show->second);
  }
  parts_->menu.reset(shell);
  return {};
}

Status GtkTray::set_item_label(const std::string& id, const std::string& label) {
  const auto found = parts_->items.find(id);
  if (found == parts_->items.end()) return fail("no tray item " + id);
  gtk_menu_item_set_label(GTK_MENU_ITEM(found->second), label.c_str());
  if (auto* item = find_tray_item(parts_->menu_spec, id)) item->label = label;
  return {};
}

Status GtkTray::set_item_enabled(const std::string& id, bool enabled) {
  const auto found = parts_->items.find(id);
  if (found == parts_->items.end()) return fail("no tray item " + id);
  gtk_widget_set_sensitive(found->second, enabled);
  if (auto* item = find_tray_item(parts_->menu_spec, id)) item->enabled = enabled;
  return {};
}

Status GtkTray::set_tooltip(const std::string& text) {
  if (!exists()) return fail("no tray icon");
  // The item's title is what hosts show on hover; the library has no tooltip of its own.
  app_indicator_set_title(parts_->indicator.get(), text.c_str());
  return {};
}

Status GtkTray::set_icon(const core::RgbaImage& icon) {
  if (!exists()) return fail("no tray icon");
  auto png = core::encode_png(icon);
  if (!png) return fail(png.error());
  // A new name for every image: hosts cache icons by name.
  const std::string name = "tray-" + std::to_string(++parts_->icon_serial);
  const auto file = parts_->icon_dir / (name + ".png");
  const std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
  if (auto written = core::write_file_atomic(file, bytes, false); !written) return written;
  app_indicator_set_icon_full(parts_->indicator.get(), name.c_str(), "Varnisk Hub");
  std::error_code ec;
  if (!parts_->icon_file.empty()) std::filesystem::remove(parts_->icon_file, ec);
  parts_->icon_file = file;
  return {};
}

}  // namespace varnisk::platform::gtk
