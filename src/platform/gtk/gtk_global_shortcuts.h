#pragma once
// System-wide shortcuts on X11: an exact one is a keybinder binding, one that
// holds whatever other modifiers are down is an X11ChordGrab of ours; either is
// released when it is unregistered or this goes.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/global_shortcut.h"
#include "platform/gtk/x11_chord_grab.h"

namespace varnisk::platform::gtk {

class GtkGlobalShortcuts final : public GlobalShortcuts {
 public:
  GtkGlobalShortcuts() = default;
  ~GtkGlobalShortcuts() override;
  GtkGlobalShortcuts(const GtkGlobalShortcuts&) = delete;
  GtkGlobalShortcuts& operator=(const GtkGlobalShortcuts&) = delete;

  Status register_shortcut(const std::string& accelerator, ShortcutMatch match) override;
  void unregister_shortcut(const std::string& accelerator) override;
  void set_handler(std::function<void(const std::string&, ShortcutState)> handler) override;

 private:
  // What keybinder hands back on a press: whose shortcut, and which.
  struct Binding {
    GtkGlobalShortcuts* owner = nullptr;
    std::string accelerator;
  };
  static void on_shortcut(const char*, void* data);
  // Tells the handler; the accelerator is copied, as the handler may unregister it.
  void pressed(std::string accelerator);

  std::function<void(const std::string&, ShortcutState)> handler_;
  bool keybinder_ready_ = false;
  std::map<std::string, std::unique_ptr<Binding>> bindings_;
  std::map<std::string, std::unique_ptr<X11ChordGrab>> chords_;
};

}  // namespace varnisk::platform::gtk
