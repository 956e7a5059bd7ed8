#include "platform/headless/headless_shortcuts.h"

#include <algorithm>

namespace varnisk::platform::headless {

Status HeadlessShortcuts::register_shortcut(const std::string& accelerator) {
  if (auto parsed = accelerator_to_x11(accelerator); !parsed) return fail(parsed.error());
  if (std::find(registered_.begin(), registered_.end(), accelerator) != registered_.end()) return fail("taken");
  registered_.push_back(accelerator);
  return {};
}

void HeadlessShortcuts::unregister_shortcut(const std::string& accelerator) { std::erase(registered_, accelerator); }

void HeadlessShortcuts::press(const std::string& accelerator, ShortcutState state) {
  if (handler_) handler_(accelerator, state);
}

}  // namespace varnisk::platform::headless
