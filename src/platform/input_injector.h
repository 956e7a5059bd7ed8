#pragma once
// Synthetic keyboard and mouse input on this desktop, for remote control. An
// injector is used from one thread only (the input thread); destroying it
// releases every key and button it still holds down.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace varnisk::platform {

enum class MouseButton { Left, Middle, Right };

// Asked before each character of a text: waits until `deadline` (the injector's
// own need, e.g. a keyboard map that must settle; a past time for none) and
// answers whether typing may go on. The caller's pause also keeps its pace and
// ends at once, with false, when the input is to stop.
using TypingPause = std::function<bool(std::chrono::steady_clock::time_point deadline)>;

class InputInjector {
 public:
  virtual ~InputInjector() = default;
  // The pointer to a point of the virtual desktop, in physical pixels.
  virtual Status move_pointer(std::int32_t x, std::int32_t y) = 0;
  virtual Status button(MouseButton button, bool press) = 0;
  // Wheel notches: positive `vertical` scrolls down, positive `horizontal` right.
  virtual Status wheel(std::int32_t vertical, std::int32_t horizontal) = 0;
  // A key by its Linux input-event code (KEY_A is 30).
  virtual Status key(std::uint16_t linux_code, bool press) = 0;
  // Types UTF-8 text, one character after each `pause` that lets it go on;
  // tab and line feed go as the Tab and Return keys.
  virtual Status text(std::string_view utf8, const TypingPause& pause) = 0;
  // Gives back what the injector borrowed for typing and has not used for a while (key codes
  // lent to characters); answers when to ask again, none when nothing is borrowed.
  virtual std::optional<std::chrono::steady_clock::time_point> give_back_unused() { return std::nullopt; }
};

// What the desktop can do about injection, and a maker of injectors.
struct InputInjection {
  bool supported = false;
  std::optional<std::string> reason;  // why not, when unsupported ("wayland", ...)
  // Called on the input thread; none when no injector can be made right now.
  std::function<std::unique_ptr<InputInjector>()> make;
};

}  // namespace varnisk::platform
