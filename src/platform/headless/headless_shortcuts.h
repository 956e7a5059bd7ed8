#pragma once
// Global shortcuts without a display: the registered accelerators are kept in
// order (a second registration of the same keys is refused, as a taken key
// is), and tests press them.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/global_shortcut.h"

namespace varnisk::platform::headless {

class HeadlessShortcuts final : public GlobalShortcuts {
 public:
  Status register_shortcut(const std::string& accelerator, ShortcutMatch match) override;
  void unregister_shortcut(const std::string& accelerator) override;
  void set_handler(std::function<void(const std::string&, ShortcutState)> handler) override {
    handler_ = std::move(handler);
  }

  // The user presses (or releases) a shortcut, registered or not.
  void press(const std::string& accelerator, ShortcutState state = ShortcutState::Pressed);
  const std::vector<std::string>& registered() const { return registered_; }
  // How a registered shortcut asked to be matched; none when it is not registered.
  std::optional<ShortcutMatch> match_of(const std::string& accelerator) const;

 private:
  std::function<void(const std::string&, ShortcutState)> handler_;
  std::vector<std::string> registered_;
  std::map<std::string, ShortcutMatch> matches_;
};

}  // namespace varnisk::platform::headless
