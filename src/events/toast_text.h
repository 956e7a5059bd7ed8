#pragma once
// Text rules for everything that reaches a toast from the server: names, titles,
// bodies and links are cleaned here before a notification is built from them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "notify/toast_backend.h"

namespace varnisk::events {

// Looks a user-visible text up by (language index, key); the router gets it
// injected so it stays a pure function over its inputs.
using TextLookup = std::function<std::string(std::uint8_t lang, std::string_view key)>;

using notify::ToastAction;

// The program's text table as a lookup.
TextLookup localized_lookup();

// Drops control characters (line feed kept) and cuts to `limit` code points,
// the last one being "…" when something was cut. Invalid UTF-8 bytes are dropped.
std::string clean_toast_text(std::string_view text, std::size_t limit);

// A server link is opened only as a site path ("/x", not "//x") or an https link.
std::optional<std::string> safe_notification_link(const std::optional<std::string_view>& text);

ToastAction notification_button(std::string_view id, std::string_view label_key, std::uint8_t lang,
                                const TextLookup& text);

// True when the payload's "mentionDirect" array names the user.
bool is_direct_mention(const core::Json& payload, std::string_view user_id);

// "📎 {name}", the name taken as it is.
std::optional<std::string> attachment_text(const std::optional<std::string>& name);

std::string new_message_text(const std::optional<std::string>& text, std::uint8_t lang, const TextLookup& lookup);

}  // namespace varnisk::events
