#include "events/refreshers.h"

#include <limits>

#include "core/url.h"
#include "state/texts.h"

namespace varnisk::events {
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

Result<Json> parse_object(std::string_view body) {
  auto json = core::parse_strict_json(body, {[](const std::vector<std::string>& path) { return path.size() > 1; }});
  if (!json) return fail(json.error());
  if (!json->is_object()) return fail("expected an object");
  return json;
}

bool presence_dnd(const Json& answer, std::chrono::system_clock::time_point now) {
  const Json::json_pointer status_ptr{"/items/0/status"}, until_ptr{"/items/0/dndUntil"};
  if (!answer.contains(status_ptr) || answer.at(status_ptr) != "dnd") return false;
  if (answer.contains(until_ptr) && answer.at(until_ptr).is_string()) {
    if (const auto until = parse_rfc3339(answer.at(until_ptr).get<std::string>())) return *until > now;
  }
  return true;
}

}  // namespace

void refresh_notify_settings(EventSession& session) {
  if (auto reply = get_checked(*session.hub, "/api/v1/notify/settings")) {
    if (auto prefs = parse_server_prefs(reply->body)) {
      session.ctx.with([&](EventContext& ctx) { ctx.server_prefs = std::move(*prefs); });
    }
  }
  // The user id goes into the query escaped: an id with "&" or "#" must not change the request.
  auto presence = get_checked(*session.hub, "/api/v1/chat/presence?users=" + core::percent_encode(session.user_id));
  if (!presence) return;
  auto answer = core::parse_strict_json(presence->body, {[](const auto&) { return true; }});
  if (!answer) return;
  const bool dnd = presence_dnd(*answer, session.clock.now());
  session.ctx.with([&](EventContext& ctx) { ctx.own_dnd = dnd; });
}

void refresh_conversations(EventSession& session) {
  std::optional<std::map<std::string, Conv>> fresh;
  if (auto reply = get_checked(*session.hub, "/api/v1/chat/conversations")) {
    if (auto list = parse_object(reply->body)) {
      std::map<std::string, Conv> conversations;
      bool readable = true;
      if (const auto it = list->find("items"); it != list->end()) {
        readable = it->is_array();
        for (std::size_t i = 0; readable && i < it->size(); ++i) {
          auto conv = read_conv((*it)[i]);
          if (!conv) readable = false;
          else if (i < kConversationLimit) conversations[conv->id] = std::move(*conv);
        }
      }
      if (readable) fresh = std::move(conversations);
    }
  }
  const auto now = session.clock.steady_now();
  session.ctx.with([&](EventContext& ctx) {
    if (fresh) ctx.conversations = std::move(*fresh);
    ctx.conversations_refreshed_at = now;
  });
}

Result<std::uint32_t> read_badge_total(std::string_view body) {
  auto badges = parse_object(body);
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
  auto answer = parse_object(body);
  if (!answer) return fail(answer.error());
  auto unread = optional_i64(*answer, "unread");
  if (!unread) return fail(unread.error());
  return clamp_count(unread->value_or(0));
}

void refresh_badges(HubPort& hub, state::State& state, UnreadIndicators& indicators) {
  if (auto reply = get_checked(hub, "/api/v1/home/badges")) {
    if (auto total = read_badge_total(reply->body)) {
      set_unread_count(state, *total, indicators);
      return;
    }
  }
  if (auto reply = get_checked(hub, "/api/v1/activity/unread")) {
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

}  // namespace varnisk::events
