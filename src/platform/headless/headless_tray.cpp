/*
 * Holds one tray icon's state in memory and reports an error when a call needs an icon or item
 * that is not there. Create must come first, and remove must come before a second create. Remove
 * keeps the id and the two counters, so the counts run on across icons.
 */
#include "platform/headless/headless_tray.h"

namespace varnisk::platform::headless {

Status HeadlessTray::create(const TrayIconSpec& spec, TrayHandlers handlers) {
  if (created_) return fail("tray icon exists: " + spec.id);
  created_ = true;
  id_ = spec.id;
  tooltip_ = spec.tooltip;
  icon_ = spec.icon;
  menu_ = spec.menu;
  handlers_ = std::move(handlers);
  // The first menu counts as set even when it is empty, but an icon counts only when the spec has
  // one.
  ++menus_set_;
  if (icon_) ++icons_set_;
  return {};
}

void HeadlessTray::remove() {
  created_ = false;
  menu_.clear();
  tooltip_.clear();
  icon_.reset();
  handlers_ = {};
}

Status HeadlessTray::set_menu(const TrayMenu& menu) {
  if (!created_) return fail("no tray icon");
  menu_ = menu;
  ++menus_set_;
  return {};
}

Status HeadlessTray::set_item_label(const std::string& id, const std::string& label) {
  // This needs no check of created_: before create and after remove the menu is empty, so the
  // lookup finds nothing.
  auto* found = find_tray_item(menu_, id);
  if (!found) return fail("no tray item " + id);
  found->label = label;
  return {};
}

Status HeadlessTray::set_item_enabled(const std::string& id, bool enabled) {
  auto* found = find_tray_item(menu_, id);
  if (!found) return fail("no tray item " + id);
  found->enabled = enabled;
  return {};
}

Status HeadlessTray::set_tooltip(const std::string& text) {
  if (!created_) return fail("no tray icon");
  tooltip_ = text;
  return {};
}

Status HeadlessTray::set_icon(const core::RgbaImage& icon) {
  if (!created_) return fail("no tray icon");
  icon_ = icon;
  ++icons_set_;
  return {};
}

bool HeadlessTray::click(const std::string& id) {
  const auto* found = find_tray_item(menu_, id);
  if (!found || !found->enabled || found->kind == TrayMenuItem::Kind::Submenu) return false;
  if (handlers_.menu_item) handlers_.menu_item(id);
  // True means the item took the click, even with no handler set.
  return true;
}

void HeadlessTray::activate() {
  if (handlers_.activate) handlers_.activate();
}

}  // namespace varnisk::platform::headless
