#pragma once
// The tray icon as a StatusNotifierItem through libayatana-appindicator, with
// its menu exported over dbusmenu; where no StatusNotifierWatcher runs, the
// library shows an XEmbed icon instead. Icons are written as PNG files into a
// private folder of our own, since the item names its icon by file. An item
// the library failed to register while a host is on the bus is made again.
#include <map>
#include <memory>
#include <string>

#include "platform/tray.h"

namespace varnisk::platform::gtk {

class GtkTray final : public Tray {
 public:
  GtkTray();
  ~GtkTray() override;
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;

  Status create(const TrayIconSpec& spec, TrayHandlers handlers) override;
  bool exists() const override;
  // A StatusNotifierWatcher owns its name on the session bus.
  bool has_host() const override;
  void remove() override;
  Status set_menu(const TrayMenu& menu) override;
  Status set_item_label(const std::string& id, const std::string& label) override;
  Status set_item_enabled(const std::string& id, bool enabled) override;
  Status set_tooltip(const std::string& text) override;
  Status set_icon(const core::RgbaImage& icon) override;

 private:
  bool make_indicator(const std::string& icon, const std::string& icon_desc, const std::string& title);
  void drop_indicator();
  void watch_host();
  void check_registration_later();
  void make_again_unless_registered();

  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace varnisk::platform::gtk
