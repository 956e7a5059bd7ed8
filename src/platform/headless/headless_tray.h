#pragma once
// The tray without a desktop: the menu, labels, tooltip and icon are kept in
// memory, and tests click items and the icon as a user would.
#include <optional>
#include <string>
#include <vector>

#include "platform/tray.h"

namespace varnisk::platform::headless {

class HeadlessTray final : public Tray {
 public:
  Status create(const TrayIconSpec& spec, TrayHandlers handlers) override;
  bool exists() const override { return created_; }
  bool has_host() const override { return host_; }
  void remove() override;
  Status set_menu(const TrayMenu& menu) override;
  Status set_item_label(const std::string& id, const std::string& label) override;
  Status set_item_enabled(const std::string& id, bool enabled) override;
  Status set_tooltip(const std::string& text) override;
  Status set_icon(const core::RgbaImage& icon) override;

  // --- what tests read and drive ---
  const std::string& id() const { return id_; }
  const TrayMenu& menu() const { return menu_; }
  const TrayMenuItem* item(const std::string& id) const { return find_tray_item(menu_, id); }
  const std::string& tooltip() const { return tooltip_; }
  const std::optional<core::RgbaImage>& icon() const { return icon_; }
  int menus_set() const { return menus_set_; }
  int icons_set() const { return icons_set_; }
  // A click on an item: false (and nothing happens) when it is missing, a
  // separator or a submenu, or disabled, as in a real menu.
  bool click(const std::string& id);
  void activate();
  // A desktop with (the default) or without a status-notifier host.
  void set_host(bool present) { host_ = present; }

 private:
  bool created_ = false;
  bool host_ = true;
  std::string id_;
  TrayMenu menu_;
  std::string tooltip_;
  std::optional<core::RgbaImage> icon_;
  TrayHandlers handlers_;
  int menus_set_ = 0;
  int icons_set_ = 0;
};

}  // namespace varnisk::platform::headless
