#pragma once
// The toast backend interface and its platform-free parts: the tag a key shows
// under, markup escaping, the action arguments a button carries, and reading an
// activation back.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"
#include "notify/notification.h"

namespace varnisk::notify {

// One toast button: the action id that comes back on activation and its label.
using ToastAction = NotificationAction;

struct ToastClick {
  bool operator==(const ToastClick&) const = default;
};
struct ToastActionPressed {
  std::string id;
  bool operator==(const ToastActionPressed&) const = default;
};
struct ToastReply {
  std::string text;
  bool operator==(const ToastReply&) const = default;
};
using ToastActivation = std::variant<ToastClick, ToastActionPressed, ToastReply>;

struct ToastCapabilities {
  bool native_actions = false;
  bool inline_reply = false;
  bool operator==(const ToastCapabilities&) const = default;
};

class ToastBackend {
 public:
  virtual ~ToastBackend() = default;
  virtual ToastCapabilities capabilities() const = 0;
  virtual Status show(const Notification& notification) = 0;
  virtual void remove(const std::string& key) = 0;
  virtual std::string name() const = 0;
  virtual void set_logo_path(std::optional<std::string> path) = 0;
};

// Keys of at most 64 code points are their own tag; longer keys become "h:" and
// the hex of the first 16 bytes of their SHA-256.
std::string toast_tag(std::string_view key);

// Escapes the five markup characters and drops control characters but tab and line feed.
std::string xml_escape(std::string_view text);

// "action=" and the id reduced to ASCII letters, digits, "_" and "-".
std::string toast_action_arguments(std::string_view id);

// Reads an activation: the arguments the toast or button carried and, for the
// reply button, the text typed into the toast's input box.
ToastActivation parse_toast_activation(std::string_view arguments, const std::optional<std::string>& reply);

}  // namespace varnisk::notify
