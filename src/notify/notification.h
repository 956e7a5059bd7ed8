#pragma once
// What a desktop notice shows (`Notification`) and what a click or a button on
// it acts on (`NotificationContext`); the notification history keeps both.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnisk::notify {

struct NotificationAction {
  std::string id;
  std::string label;
  bool operator==(const NotificationAction&) const = default;
};

struct NotificationImage {
  std::string user_id;              // whose avatar is wanted
  std::optional<std::string> path;  // the local image file once known
  bool operator==(const NotificationImage&) const = default;
};

struct Notification {
  std::string key;    // identity: history key and toast tag ("chat:{}", "call:{}", "summary", "hint", ...)
  std::string group;  // "system", "summary", "calls", or the router's groups
  std::string title;
  std::string body;  // empty: no second line
  std::vector<NotificationAction> actions;  // at most the first 5 are shown
  std::optional<std::string> reply_placeholder;  // the reply box needs this and an action "reply"
  std::string send_label;  // empty: the "reply" action's own label
  bool silent = false;
  bool incoming_call = false;
  std::string category;  // "x-varnisk.call", "im.received", "email.arrived" or empty
  std::optional<NotificationImage> image;
  bool operator==(const Notification&) const = default;
};

struct ChatRef {
  std::string conversation_id;
  std::int64_t seq = 0;
  bool operator==(const ChatRef&) const = default;
};

struct NotificationContext {
  std::string link;  // site-relative route or https URL opened by a click
  std::optional<ChatRef> chat;
  std::optional<std::string> activity_id;
  std::map<std::string, std::string> extra;  // "call", "open", "join"
  bool operator==(const NotificationContext&) const = default;
};

// One entry of the notification history; `key` is a copy of the notice's key.
struct NotificationEntry {
  std::string key;
  Notification notification;
  NotificationContext context;
};

inline constexpr std::size_t kNotificationHistoryLimit = 200;

// The context's extra key that names the account a notice came from.
inline constexpr const char* kAccountExtra = "account";

// A server id a notice may carry (call, conversation, user): 1 to 64 characters,
// each an ASCII letter, digit or "-".
inline bool is_valid_call_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace varnisk::notify
