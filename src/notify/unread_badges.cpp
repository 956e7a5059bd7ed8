#include "notify/unread_badges.h"

#include <algorithm>
#include <limits>

#include "state/texts.h"

namespace varnisk::notify {
namespace {

using core::Json;

// An integer member that fits i64; absent and null read as none; anything else fails.
Result<std::optional<std::int64_t>> optional_i64(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::int64_t>{};
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return fail("integer out of range");
    return std::optional<std::int64_t>{static_cast<std::int64_t>(u)};
  }
  if (it->is_number_integer()) return std::optional<std::int64_t>{it->get<std::int64_t>()};
  return fail(std::string("invalid type for `") + key + "`");
}

std::uint32_t clamp_count(std::int64_t v) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, kUnreadMax));
}

}  // namespace

Result<std::uint32_t> read_badge_total(std::string_view body) {
  auto badges = net::parse_reply_object(body);
  if (!badges) return fail(badges.error());
  std::int64_t total = 0;
  auto add = [&](const std::optional<std::int64_t>& v) {
    if (v && *v > 0) total = std::min<std::int64_t>(total + std::min<std::int64_t>(*v, kUnreadMax), kUnreadMax + 1);
  };
  for (const char* key : {"activity", "calls_missed"}) {
    auto v = optional_i64(*badges, key);
    if (!v) return fail(v.error());
    add(*v);
  }
  if (const auto chat = badges->find("chat"); chat != badges->end() && !chat->is_null()) {
    if (!chat->is_object()) return fail("invalid type for `chat`");
    auto conversations = optional_i64(*chat, "conversations");
    if (!conversations) return fail(conversations.error());
    add(*conversations);
  }
  return clamp_count(total);
}

Result<std::uint32_t> read_activity_unread(std::string_view body) {
  auto answer = net::parse_reply_object(body);
  if (!answer) return fail(answer.error());
  auto unread = optional_i64(*answer, "unread");
  if (!unread) return fail(unread.error());
  return clamp_count(unread->value_or(0));
}

void refresh_badges(net::HubPort& hub, state::State& state, UnreadIndicators& indicators) {
  if (auto reply = net::get_checked(hub, "/api/v1/home/badges")) {
    if (auto total = read_badge_total(reply->body)) {
      set_unread_count(state, *total, indicators);
      return;
    }
  }
  if (auto reply = net::get_checked(hub, "/api/v1/activity/unread")) {
    if (auto unread = read_activity_unread(reply->body)) set_unread_count(state, *unread, indicators);
  }
}

std::string unread_title(const std::string& brand, std::uint32_t count, std::uint8_t lang) {
  if (count == 0) return brand;
  return brand + " \u2014 " + std::to_string(count) + " " + std::string(state::localized_text(lang, "unread"));
}

void set_unread_count(state::State& state, std::uint32_t count, UnreadIndicators& indicators) {
  const std::uint32_t old = state.unread_count.exchange(count);
  indicators.update_tray_tooltip(unread_title(state.brand_title.copy(), count, state.ui_language));
  if ((old == 0) != (count == 0)) indicators.update_taskbar_overlay(state.unread_count.load());
}

}  // namespace varnisk::notify
