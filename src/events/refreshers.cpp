/*
 * Fetches notification settings, the user's own presence and the conversation list through the
 * session's hub, and stores what could be read in the shared EventContext. Requests and parsing
 * finish before session.ctx.with() is entered, so its callbacks do nothing but assign ready
 * values. Settings and presence are independent steps: a failed settings request doesn't stop the
 * presence request.
 */
#include "events/refreshers.h"

#include "core/time_format.h"
#include "core/url.h"

namespace varnisk::events {
namespace {

using core::Json;

// True for status "dnd" unless a readable dndUntil has already passed. A missing or unparsable end
// time means do-not-disturb without an end.
bool presence_dnd(const Json& answer, std::chrono::system_clock::time_point now) {
  const Json::json_pointer status_ptr{"/items/0/status"}, until_ptr{"/items/0/dndUntil"};
  if (!answer.contains(status_ptr) || answer.at(status_ptr) != "dnd") return false;
  if (answer.contains(until_ptr) && answer.at(until_ptr).is_string()) {
    if (const auto until = core::parse_rfc3339(answer.at(until_ptr).get<std::string>())) return *until > now;
  }
  return true;
}

}  // namespace

void refresh_notify_settings(EventSession& session) {
  if (auto reply = net::get_checked(*session.hub, "/api/v1/notify/settings")) {
    if (auto prefs = parse_server_prefs(reply->body)) {
      prepare_quiet_hours(prefs->quiet, session.clock.now());
      session.ctx.with([&](EventContext& ctx) { ctx.server_prefs = std::move(*prefs); });
    }
  }
  // The user id goes into the query escaped: an id with "&" or "#" must not change the request.
  auto presence = net::get_checked(*session.hub, "/api/v1/chat/presence?users=" + core::percent_encode(session.user_id));
  if (!presence) return;
  auto answer = core::parse_strict_json(presence->body, {[](const auto&) { return true; }});
  if (!answer) return;
  const bool dnd = presence_dnd(*answer, session.clock.now());
  session.ctx.with([&](EventContext& ctx) { ctx.own_dnd = dnd; });
}

void refresh_conversations(EventSession& session) {
  std::optional<std::map<std::string, Conv>> fresh;
  if (auto reply = net::get_checked(*session.hub, "/api/v1/chat/conversations")) {
    if (auto list = net::parse_reply_object(reply->body)) {
      std::map<std::string, Conv> conversations;
      bool readable = true;
      if (const auto it = list->find("items"); it != list->end()) {
        readable = it->is_array();
        for (std::size_t i = 0; readable && i < it->size(); ++i) {
          auto conv = read_conv((*it)[i]);
          // One unreadable entry rejects the whole reply, even an entry past kConversationLimit,
          // which is parsed but not stored. With duplicate ids the later entry wins.
          if (!conv) readable = false;
          else if (i < kConversationLimit) conversations[conv->id] = std::move(*conv);
        }
      }
      // A reply without "items" counts as an empty list and clears the stored conversations, while
      // "items" of another type keeps them.
      if (readable) fresh = std::move(conversations);
    }
  }
  const auto now = session.clock.steady_now();
  session.ctx.with([&](EventContext& ctx) {
    if (fresh) ctx.conversations = std::move(*fresh);
    // Stamped after failures too, so this is the time of the last attempt and says nothing about
    // how old the stored conversations are.
    ctx.conversations_refreshed_at = now;
  });
}

}  // namespace varnisk::events
