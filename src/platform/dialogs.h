#pragma once
// Native message boxes: shown without blocking, the answer goes to a callback.
#include <functional>
#include <optional>
#include <string>

namespace varnisk::platform {

struct MessageBox {
  std::string title;
  std::string message;
  std::string ok_label;
  std::optional<std::string> cancel_label;  // two buttons when set
  std::optional<std::string> parent_label;  // the window it belongs to
  bool warning = false;  // a question with consequences (consent): warning look, above the other windows
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // `answer` receives true for the ok button, false for cancel or a dismissal.
  virtual void message(const MessageBox& box, std::function<void(bool)> answer) = 0;
};

}  // namespace varnisk::platform
