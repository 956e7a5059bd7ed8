#pragma once
// Where the main window is, as the local-copy flow reads it: its page's URL and
// the user's Downloads folder, read on the main thread.
#include <functional>
#include <optional>
#include <string>

namespace varnisk::shell {

class MainWindowLocation {
 public:
  virtual ~MainWindowLocation() = default;
  // Answers on the main thread: the URL of "main" (none when missing or unreadable)
  // and the Downloads folder. From any thread.
  virtual void read_location(
      std::function<void(std::optional<std::string> main_url, std::optional<std::string> downloads)> answer) = 0;
};

}  // namespace varnisk::shell
