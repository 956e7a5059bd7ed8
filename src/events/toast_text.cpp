/*
 * Prepares server text, links and button labels for notifications. Text passes through
 * clean_toast_text, which filters first and measures afterwards, so dropped characters don't count
 * towards the limit. Links are either accepted in trimmed form or refused as a whole, and the
 * caller picks the fallback.
 */
#include "events/toast_text.h"

#include "core/text.h"
#include "state/texts.h"

namespace varnisk::events {
namespace {

// Covers the C0 range, DEL and the C1 range. Tab and carriage return are dropped too.
bool is_dropped_control(char32_t cp) {
  return (cp <= 0x1F && cp != 0x0A) || (cp >= 0x7F && cp <= 0x9F);
}

}  // namespace

std::string clean_toast_text(std::string_view text, std::size_t limit) {
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    // Validity has to be checked before next_code_point moves pos past the sequence.
    const bool valid = core::utf8_sequence_length(text, pos) != 0;
    const char32_t cp = core::next_code_point(text, pos);
    if (valid && !is_dropped_control(cp)) kept.append(text.substr(start, pos - start));
  }
  if (core::count_code_points(kept) <= limit) return kept;
  // Without this, limit - 1 would wrap around to a huge value.
  if (limit == 0) return {};
  // The ellipsis takes one place of the limit: "abcdefg" with limit 5 becomes "abcd…".
  return core::first_code_points(kept, limit - 1) + "\u2026";
}

std::optional<std::string> safe_notification_link(const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = core::trim_unicode_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  // "//host" is refused because a browser reads it as another site, not as a path. The https test
  // is case-sensitive.
  const bool site_path = trimmed.starts_with('/') && !trimmed.starts_with("//");
  if (site_path || trimmed.starts_with("https://")) return std::string(trimmed);
  return std::nullopt;
}

TextLookup localized_lookup() {
  return [](std::uint8_t lang, std::string_view key) { return std::string(state::localized_text(lang, key)); };
}

ToastAction notification_button(std::string_view id, std::string_view label_key, std::uint8_t lang,
                                const TextLookup& text) {
  return ToastAction{std::string(id), text(lang, label_key)};
}

bool is_direct_mention(const core::Json& payload, std::string_view user_id) {
  if (!payload.is_object()) return false;
  const auto it = payload.find("mentionDirect");
  if (it == payload.end() || !it->is_array()) return false;
  for (const auto& entry : *it) {
    if (entry.is_string() && entry.get_ref<const std::string&>() == user_id) return true;
  }
  return false;
}

std::optional<std::string> attachment_text(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  // An empty name still gives the bare symbol; only an absent one gives no text.
  return "\U0001F4CE " + *name;
}

std::string new_message_text(const std::optional<std::string>& text, std::uint8_t lang, const TextLookup& lookup) {
  if (text) return *text;
  return lookup(lang, "new_message");
}

}  // namespace varnisk::events
