#pragma once
// A notice as a toast shows it and the history keeps it, and what a click or a
// button acts on (the context travels beside the notice).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "events/toast_text.h"

namespace varnisk::events {

struct NotificationImage {
  std::string user_id;              // whose avatar is wanted
  std::optional<std::string> path;  // the local image file, once known
  bool operator==(const NotificationImage&) const = default;
};

struct Notification {
  std::string key;
  std::string group;
  std::string title;
  std::string body;
  std::vector<ToastAction> actions;
  std::optional<std::string> reply_placeholder;
  std::string send_label;
  bool silent = false;
  bool incoming_call = false;
  std::string category;
  std::optional<NotificationImage> image;
  bool operator==(const Notification&) const = default;
};

struct ChatRef {
  std::string conversation_id;
  std::int64_t seq = 0;
  bool operator==(const ChatRef&) const = default;
};

struct NotificationContext {
  std::string link;
  std::optional<ChatRef> chat;
  std::optional<std::string> activity_id;
  std::map<std::string, std::string> extra;  // "call" -> call id; "open"/"join" -> button links
  bool operator==(const NotificationContext&) const = default;
};

}  // namespace varnisk::events
