#pragma once
// The tray icon as a StatusNotifierItem through libayatana-appindicator, with
// its menu exported over dbusmenu; where no StatusNotifierWatcher runs, the
// library shows an XEmbed icon instead. Icons are written as PNG files into a
// private folder of our own, since the item names its icon by file.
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
  void remove() override;
  Status set_menu(const TrayMenu& menu) override;
  Status set_item_label(const std::string& id, const std::string& label) override;
  Status set_item_enabled(const std::string& id, bool enabled) override;
  Status set_tooltip(const std::string& text) override;
  Status set_icon(const core::RgbaImage& icon) override;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace varnisk::platform::gtk
