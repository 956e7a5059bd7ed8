#pragma once
// System-wide keyboard shortcuts, named as "CommandOrControl+Shift+H".
#include <functional>
#include <string>

#include "core/result.h"

namespace varnisk::platform {

enum class ShortcutState { Pressed, Released };

// Which other modifiers may be held while a shortcut's keys are pressed.
enum class ShortcutMatch {
  Exact,             // none (Caps Lock and Num Lock aside)
  AnyOtherModifiers  // any: a key left down (Super, AltGr, by injected input too) cannot hide the shortcut
};

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Fails when the text does not parse or the keys are taken.
  virtual Status register_shortcut(const std::string& accelerator, ShortcutMatch match) = 0;
  virtual void unregister_shortcut(const std::string& accelerator) = 0;
  // Every event of a registered shortcut, on the main thread.
  virtual void set_handler(std::function<void(const std::string& accelerator, ShortcutState)> handler) = 0;
};

// "CommandOrControl+Shift+H" -> "<Ctrl><Shift>H" (the X11 accelerator form);
// fails for an empty text, an unknown modifier or a missing key.
Result<std::string> accelerator_to_x11(const std::string& accelerator);

}  // namespace varnisk::platform
