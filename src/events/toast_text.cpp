#include "events/toast_text.h"

#include <vector>

#include "core/text.h"
#include "state/texts.h"

namespace varnisk::events {
namespace {

// Decodes one UTF-8 sequence at `pos`; returns its length, 0 for an invalid sequence.
std::size_t utf8_sequence(std::string_view s, std::size_t pos, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  std::size_t len = 0;
  if (b0 < 0x80) { cp = b0; return 1; }
  if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; }
  else return 0;
  if (pos + len > s.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool is_dropped_control(char32_t cp) {
  return (cp <= 0x1F && cp != 0x0A) || (cp >= 0x7F && cp <= 0x9F);
}

bool is_unicode_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Trims Unicode white space at both ends; invalid bytes count as non-space.
std::string_view trim_unicode_space(std::string_view s) {
  struct Point { std::size_t start, len; bool space; };
  std::vector<Point> points;
  for (std::size_t pos = 0; pos < s.size();) {
    char32_t cp = 0;
    const std::size_t len = utf8_sequence(s, pos, cp);
    points.push_back({pos, len == 0 ? 1 : len, len != 0 && is_unicode_space(cp)});
    pos += points.back().len;
  }
  std::size_t first = 0, last = points.size();
  while (first < last && points[first].space) ++first;
  while (last > first && points[last - 1].space) --last;
  if (first == last) return {};
  return s.substr(points[first].start, points[last - 1].start + points[last - 1].len - points[first].start);
}

}  // namespace

std::string clean_toast_text(std::string_view text, std::size_t limit) {
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    const std::size_t len = utf8_sequence(text, pos, cp);
    if (len == 0) { ++pos; continue; }
    if (!is_dropped_control(cp)) kept.append(text.substr(pos, len));
    pos += len;
  }
  if (core::count_code_points(kept) <= limit) return kept;
  if (limit == 0) return {};
  return core::first_code_points(kept, limit - 1) + "\u2026";
}

std::optional<std::string> safe_notification_link(const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_unicode_space(*text);
  if (trimmed.empty()) return std::nullopt;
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
  return "\U0001F4CE " + *name;
}

std::string new_message_text(const std::optional<std::string>& text, std::uint8_t lang, const TextLookup& lookup) {
  if (text) return *text;
  return lookup(lang, "new_message");
}

}  // namespace varnisk::events
