#pragma once
// Native message boxes: shown without blocking, the answer goes to a callback.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace varnisk::platform {

// How long a question of consent stays deaf after it appears or regains focus, and after each
// press or key while it is deaf, as browsers hold their permission and download prompts: a click
// or key meant for what was there before (a run of clicks a page timed for the spot) cannot
// answer it.
inline constexpr std::chrono::milliseconds kConsentAnswerDelay{1000};

struct MessageBox {
  std::string title;
  std::string message;
  std::string ok_label;
  std::optional<std::string> cancel_label;  // two buttons when set
  std::optional<std::string> parent_label;  // the window it belongs to
  bool warning = false;  // a question with consequences (consent): warning look, above the other windows
  // Zero: answered at once. Otherwise its buttons and keys count only after this long without a
  // press, key or held pointer button, counted from its showing or its last return of the focus,
  // and a key held down from before it never answers it.
  std::chrono::milliseconds answer_delay{0};
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // `answer` receives true for the ok button, false for cancel or a dismissal.
  virtual void message(const MessageBox& box, std::function<void(bool)> answer) = 0;
};

}  // namespace varnisk::platform
