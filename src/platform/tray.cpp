/*
 * Looks up a menu item by id, with one depth-first search behind the const and the mutable
 * overload.
 */
#include "platform/tray.h"

namespace varnisk::platform {
namespace {

// An item's children are searched before its next sibling, so the first match in that order wins.
template <typename Menu, typename Item>
Item* find_in(Menu& menu, const std::string& id) {
  for (auto& item : menu) {
    if (item.kind != TrayMenuItem::Kind::Separator && item.id == id) return &item;
    if (auto* found = find_in<Menu, Item>(item.items, id)) return found;
  }
  return nullptr;
}

}  // namespace

const TrayMenuItem* find_tray_item(const TrayMenu& menu, const std::string& id) {
  return find_in<const TrayMenu, const TrayMenuItem>(menu, id);
}

TrayMenuItem* find_tray_item(TrayMenu& menu, const std::string& id) { return find_in<TrayMenu, TrayMenuItem>(menu, id); }

}  // namespace varnisk::platform
