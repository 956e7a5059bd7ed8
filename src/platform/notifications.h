#pragma once
// The desktop's notification service: show a notice under a tag (a newer notice
// with the same tag replaces it), withdraw it, and hear what the user did with it.
// The freedesktop backend talks to the session bus; the headless one records.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace varnisk::platform {

struct NoticeButton {
  std::string key;    // comes back in the activation
  std::string label;
  bool operator==(const NoticeButton&) const = default;
};

enum class NoticeSound { Normal, Silent, Ring };

struct DesktopNotice {
  std::string tag;
  std::string summary;
  std::string body;                              // already escaped when the service reads markup
  std::string click_key;                         // activation key of a click on the notice itself
  std::vector<NoticeButton> buttons;
  std::optional<std::string> reply_placeholder;  // inline reply box, only when the service has one
  std::optional<std::string> image_path;
  NoticeSound sound = NoticeSound::Normal;
  bool incoming_call = false;                    // urgent, stays until answered
  bool operator==(const DesktopNotice&) const = default;
};

struct NoticeActivation {
  std::string tag;
  std::string key;                        // the button's key, or the click key
  std::optional<std::string> reply_text;  // the inline reply, when the user sent one
};

struct NotificationServiceInfo {
  bool actions = false;
  bool body_markup = false;
  bool inline_reply = false;
  bool images = false;
  bool sounds = false;
};

class DesktopNotifications {
 public:
  virtual ~DesktopNotifications() = default;
  virtual NotificationServiceInfo capabilities() = 0;
  virtual Status show(const DesktopNotice& notice) = 0;
  virtual void withdraw(const std::string& tag) = 0;
  virtual std::string name() const = 0;
  // Called on a service thread; the handler posts its work where it belongs.
  virtual void set_activation_handler(std::function<void(const NoticeActivation&)> handler) = 0;
};

// The unread count on the application's launcher or dock entry, where a dock listens.
class LauncherCount {
 public:
  virtual ~LauncherCount() = default;
  virtual void set_count(std::uint32_t count) = 0;
};

}  // namespace varnisk::platform
