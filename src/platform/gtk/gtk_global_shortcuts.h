#pragma once
// System-wide shortcuts through keybinder (X11 only): each registered
// accelerator is one binding, unbound when it is unregistered or this goes.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/global_shortcut.h"

namespace varnisk::platform::gtk {

class GtkGlobalShortcuts final : public GlobalShortcuts {
 public:
  GtkGlobalShortcuts() = default;
  ~GtkGlobalShortcuts() override;
  GtkGlobalShortcuts(const GtkGlobalShortcuts&) = delete;
  GtkGlobalShortcuts& operator=(const GtkGlobalShortcuts&) = delete;

  Status register_shortcut(const std::string& accelerator) override;
  void unregister_shortcut(const std::string& accelerator) override;
  void set_handler(std::function<void(const std::string&, ShortcutState)> handler) override;

 private:
  // What keybinder hands back on a press: whose shortcut, and which.
  struct Binding {
    GtkGlobalShortcuts* owner = nullptr;
    std::string accelerator;
  };
  static void on_shortcut(const char*, void* data);

  std::function<void(const std::string&, ShortcutState)> handler_;
  bool keybinder_ready_ = false;
  std::map<std::string, std::unique_ptr<Binding>> bindings_;
};

}  // namespace varnisk::platform::gtk
