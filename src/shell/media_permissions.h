#pragma once
// Camera, microphone and screen requests of pages. Only pages of the effective
// server may ask: the user answers a native question, and a camera or
// microphone answer holds for that server until the server changes. Screen
// shares are asked every time. Every other origin is refused without a question.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/dialogs.h"

namespace varnisk::shell {

class MediaPermissions {
 public:
  using Ask = std::function<void(const platform::MessageBox&, std::function<void(bool)>)>;

  // `language` picks the question's texts (the UI language index).
  MediaPermissions(std::uint8_t language, Ask ask) : language_(language), ask_(std::move(ask)) {}

  // `server` is the effective server address now; `parent` the asking window.
  void request(const platform::MediaRequest& request, const std::optional<std::string>& server,
               const std::string& parent, std::function<void(bool)> answer);

 private:
  struct Remembered {
    std::string server;
    bool allowed = false;
  };

  platform::MessageBox question(const platform::MediaRequest& request, const std::string& parent) const;

  std::uint8_t language_;
  Ask ask_;
  std::optional<Remembered> devices_;
  // Requests waiting for the open camera/microphone question, by the server it asks for.
  std::map<std::string, std::vector<std::function<void(bool)>>> waiting_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for answers that come after this
};

}  // namespace varnisk::shell
