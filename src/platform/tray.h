#pragma once
// The program's icon in the notification area with its menu. The desktop
// backend is a StatusNotifierItem (libayatana-appindicator, which falls back to
// an XEmbed icon where no host listens); the headless backend records.
// Every operation runs on the main thread; so do the handlers.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/png_image.h"
#include "core/result.h"

namespace varnisk::platform {

struct TrayMenuItem {
  enum class Kind { Item, Check, Submenu, Separator };
  Kind kind = Kind::Item;
  std::string id;  // what the menu handler receives; empty for separators
  std::string label;
  bool enabled = true;
  bool checked = false;             // check items: the mark, which a click never changes by itself
  std::vector<TrayMenuItem> items;  // submenus
  bool operator==(const TrayMenuItem&) const = default;
};

using TrayMenu = std::vector<TrayMenuItem>;

struct TrayIconSpec {
  std::string id;
  std::string tooltip;
  std::optional<core::RgbaImage> icon;
  TrayMenu menu;
};

struct TrayHandlers {
  std::function<void(const std::string& item_id)> menu_item;
  // The icon itself was activated (the host's primary or secondary action).
  std::function<void()> activate;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual Status create(const TrayIconSpec& spec, TrayHandlers handlers) = 0;
  virtual bool exists() const = 0;
  // Whether a status-notifier host is there to show the icon and its menu (as far as the
  // backend last heard from the session bus). Without one, the icon is no way back.
  virtual bool has_host() const = 0;
  // Takes the icon away and deletes whatever it kept on disk, as at the end of
  // the process (before the process image is replaced); create makes it anew.
  virtual void remove() = 0;
  // Replaces the whole menu.
  virtual Status set_menu(const TrayMenu& menu) = 0;
  // Items of the current menu by id; an unknown id fails.
  virtual Status set_item_label(const std::string& id, const std::string& label) = 0;
  virtual Status set_item_enabled(const std::string& id, bool enabled) = 0;
  virtual Status set_tooltip(const std::string& text) = 0;
  virtual Status set_icon(const core::RgbaImage& icon) = 0;
};

// The item with `id` anywhere in the menu, submenus included.
const TrayMenuItem* find_tray_item(const TrayMenu& menu, const std::string& id);
TrayMenuItem* find_tray_item(TrayMenu& menu, const std::string& id);

}  // namespace varnisk::platform
