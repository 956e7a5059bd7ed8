/*
 * Keeps registered accelerators in two places that must change together: a vector for their order
 * and a map for how each is matched.
 */
#include "platform/headless/headless_shortcuts.h"

#include <algorithm>

namespace varnisk::platform::headless {

Status HeadlessShortcuts::register_shortcut(const std::string& accelerator, ShortcutMatch match) {
  // Parsing serves only as a check: an accelerator that accelerator_to_x11 rejects is refused with
  // its error, and a parsed value is dropped.
  if (auto parsed = accelerator_to_x11(accelerator); !parsed) return fail(parsed.error());
  if (std::find(registered_.begin(), registered_.end(), accelerator) != registered_.end()) return fail("taken");
  registered_.push_back(accelerator);
  matches_[accelerator] = match;
  return {};
}

void HeadlessShortcuts::unregister_shortcut(const std::string& accelerator) {
  std::erase(registered_, accelerator);
  matches_.erase(accelerator);
}

std::optional<ShortcutMatch> HeadlessShortcuts::match_of(const std::string& accelerator) const {
  const auto it = matches_.find(accelerator);
  if (it == matches_.end()) return std::nullopt;
  return it->second;
}

void HeadlessShortcuts::press(const std::string& accelerator, ShortcutState state) {
  if (handler_) handler_(accelerator, state);
}

}  // namespace varnisk::platform::headless
