/*
 * Picks one routing function by event type and returns its actions in the order they are to be
 * carried out. Payload fields are read through small helpers that turn a missing or mistyped
 * member into an empty, zero or false value, so a malformed event leads to fewer actions and not
 * to an exception. Events that can raise a notification first ask the gate, whose answer decides
 * whether a Show is built and whether it is silent. Everything else the decision needs comes from
 * RouteContext, taken by const reference.
 */
#include "events/server_event_router.h"

#include <limits>

#include "core/text.h"
#include "core/time_format.h"

namespace varnisk::events {
namespace {

using core::Json;
using Actions = std::vector<NotifyAction>;

// A key starting with "/" is read as a JSON pointer into nested values, such as
// "/attachments/0/name"; other keys name a direct member. The result points into the payload and
// is valid only as long as the payload is. A malformed pointer makes the json_pointer constructor
// throw, which is reported as absent.
const Json* member(const Json& payload, std::string_view key) {
  if (key.starts_with('/')) {
    try {
      const Json::json_pointer pointer{std::string(key)};
      return payload.contains(pointer) ? &payload.at(pointer) : nullptr;
    } catch (const std::exception&) {
      return nullptr;
    }
  }
  if (!payload.is_object()) return nullptr;
  const auto it = payload.find(std::string(key));
  return it == payload.end() ? nullptr : &*it;
}

std::string text_of(const Json& payload, std::string_view key) {
  const Json* v = member(payload, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// Unlike text_of, this keeps "absent or not a string" apart from an empty string, which the link
// and attachment helpers need to know.
std::optional<std::string> optional_text(const Json& payload, std::string_view key) {
  const Json* v = member(payload, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::int64_t integer_of(const Json& payload, std::string_view key) {
  const Json* v = member(payload, key);
  if (v == nullptr) return 0;
  // Tested first because is_number_integer() is also true for unsigned values. Anything above the
  // int64 maximum, such as 2^63, becomes 0 and doesn't wrap to a negative number; fractions end as
  // 0 too.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(u)
                                                                                       : 0;
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return 0;
}

bool flag_of(const Json& payload, std::string_view key) {
  const Json* v = member(payload, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

bool present_not_null(const Json& payload, std::string_view key) {
  const Json* v = member(payload, key);
  return v != nullptr && !v->is_null();
}

// Both the server preference and the local permission must agree before message text appears in a
// notification.
bool previews_on(const RouteContext& ctx) { return ctx.server_prefs.previews && ctx.previews_allowed; }

GateDecision gate(const RouteContext& ctx, std::string_view local_key, std::string_view server_key) {
  return notification_gate(ctx.notif_prefs, ctx.own_dnd, ctx.server_prefs, ctx.now, local_key, server_key);
}

Actions route_call_ring(const Json& p) {
  const std::string id = text_of(p, "id");
  const Json* role = member(p, "/me/role");
  const bool caller_role = role != nullptr && role->is_string() && role->get<std::string>() == "caller";
  // Rings only while the user's own state is "ringing" and the user isn't the caller. A missing
  // role doesn't block the ring, a missing state does.
  if (!is_valid_call_id(id) || text_of(p, "/me/state") != "ringing" || caller_role) return {};
  const bool meeting = text_of(p, "kind") == "meeting";
  const std::string name = text_of(p, "/caller/name");
  const std::string title = text_of(p, "/meeting/title");
  // For a meeting with a title the line reads "Ada · Weekly sync", otherwise just the name. The
  // 120 limit applies to the joined line, so a very long name can push the title out.
  const std::string line = meeting && !title.empty() ? name + " \u00b7 " + title : name;
  // A meeting is never marked as video, whatever its media field says.
  IncomingCall call{id, clean_toast_text(line, 120), !meeting && text_of(p, "media") == "video",
                    text_of(p, "/me/reason") == "waiting", meeting};
  return {call};
}

Actions route_call_update(const Json& p) {
  const std::string id = text_of(p, "id");
  if (!is_valid_call_id(id)) return {};
  const std::string state = text_of(p, "state");
  const Json* me = member(p, "/me/state");
  // Without an own state the call's overall state stands in for it.
  const std::string own = me != nullptr && me->is_string() ? me->get<std::string>() : state;
  // The call stays only while both states are "ringing". A call still ringing for others but
  // "declined" for this user gives CallGone, and so does an update with no state at all.
  if (state == "ringing" && own == "ringing") return {};
  return {CallGone{id}};
}

Actions route_call_missed(const Json& p, const RouteContext& ctx) {
  // The badge refresh is returned even when the count is unusable or the gate hides the
  // notification.
  Actions out{RefreshBadges{}};
  const std::int64_t count = integer_of(p, "count");
  if (count <= 0) return out;
  const GateDecision g = gate(ctx, "calls", "calls");
  if (!g.show) return out;
  Show show;
  show.notification.key = "calls:missed";
  show.notification.group = "calls";
  show.notification.title = ctx.text(ctx.lang, "missed_call");
  show.notification.body = std::to_string(count) + " " + ctx.text(ctx.lang, "missed_calls_body");
  show.notification.actions = {notification_button("open", "act_open", ctx.lang, ctx.text)};
  show.notification.silent = !g.sound;
  const auto minute = std::chrono::duration_cast<std::chrono::seconds>(ctx.now.time_since_epoch()).count() / 60;
  // The same count within one clock minute shares a key: 3 missed calls at 120 s and at 179 s both
  // give "missed:3:2", at 180 s "missed:3:3".
  show.dedup_key = "missed:" + std::to_string(count) + ":" + std::to_string(minute);
  show.context.link = "/meet";
  // Maps the button id "open" to the link it leads to.
  show.context.extra = {{"open", "/meet"}};
  out.emplace_back(std::move(show));
  return out;
}

// A mention sets both flags, a reply to the user's own message sets only addressed. Muting and the
// "mentions" level look at addressed, the choice of local switch at mentioned.
struct Addressing {
  bool mentioned = false;
  bool addressed = false;
};

Addressing chat_addressing(const Json& p, const Conv& conv, std::string_view user_id) {
  Addressing a;
  const Json* mentions = member(p, "mentions");
  bool listed = false;
  if (mentions != nullptr && mentions->is_array()) {
    for (const auto& m : *mentions) listed = listed || (m.is_string() && m.get_ref<const std::string&>() == user_id);
  }
  if (listed) {
    const Json* direct = member(p, "mentionDirect");
    // Being listed in "mentions" is normally enough. Only where notify_all equals false and the
    // payload carries a "mentionDirect" array must the user be named there too.
    const bool direct_only = conv.notify_all == false && direct != nullptr && direct->is_array();
    if (!direct_only || is_direct_mention(p, user_id)) a.mentioned = a.addressed = true;
  }
  // A listed user who failed the direct check can still count as addressed through a reply.
  if (!a.mentioned) {
    const Json* reply_to = member(p, "/replyTo/senderId");
    a.addressed = reply_to != nullptr && reply_to->is_string() && reply_to->get_ref<const std::string&>() == user_id;
  }
  return a;
}

bool muted_now(const Conv& conv, std::chrono::system_clock::time_point now) {
  if (!conv.muted_until) return false;
  const auto until = core::parse_rfc3339(*conv.muted_until);
  // An end time that can't be parsed counts as not muted, so a bad value lets messages through.
  return until && *until > now;
}

// Tries the message text, then the first attachment's name, then the generic text. With previews
// off the generic text is used at once, so neither content nor file name is shown.
std::string chat_body(const Json& p, const RouteContext& ctx, bool previews) {
  if (!previews) return ctx.text(ctx.lang, "new_message");
  const std::string body = text_of(p, "body");
  if (!core::trim_ascii_white_space(body).empty()) return clean_toast_text(body, 300);
  // Attachment names come from other users: cleaned and cut like any other server text.
  if (auto attachment = attachment_text(optional_text(p, "/attachments/0/name"))) {
    return clean_toast_text(*attachment, 300);
  }
  return ctx.text(ctx.lang, "new_message");
}

Actions route_chat_message(const Json& p, bool replayed, const RouteContext& ctx) {
  // Replayed messages give no action at all, not even a badge refresh.
  if (replayed) return {};
  const std::string conv_id = text_of(p, "conversationId");
  const std::string sender = text_of(p, "/sender/id");
  const std::string kind = text_of(p, "kind");
  // Skips the user's own messages, call and system entries and deleted messages. Without a
  // conversation or sender id these checks and the key below would have nothing to work with.
  if (conv_id.empty() || sender.empty() || sender == ctx.user_id || kind == "call" || kind == "system" ||
      present_not_null(p, "deletedAt")) {
    return {};
  }
  Actions out;
  Conv conv;
  if (const auto it = ctx.conversations.find(conv_id); it != ctx.conversations.end()) {
    conv = it->second;
  } else {
    // An unknown conversation asks for a refresh of the list and is meanwhile treated as notifying
    // for everything, so its first message isn't lost. The refresh request stays in the result
    // even if a later check hides the message.
    out.emplace_back(ConversationsStale{});
    conv.id = conv_id;
    conv.notify = "all";
  }
  const Addressing a = chat_addressing(p, conv, ctx.user_id);
  // "none" silences mentions as well; "mentions" lets replies to the user through too.
  if (conv.notify == "none" || (conv.notify == "mentions" && !a.addressed)) return out;
  // Being addressed overrides a temporary mute, but not the "none" level above.
  if (muted_now(conv, ctx.now) && !a.addressed) return out;
  // A plain reply is gated by the local "chat" switch; only a real mention uses "mentions". The
  // server key is "chat" in both cases.
  const GateDecision g = gate(ctx, a.mentioned ? "mentions" : "chat", "chat");
  if (!g.show) return out;

  const std::string sender_name = text_of(p, "/sender/name");
  Show show;
  Notification& n = show.notification;
  n.key = "chat:" + conv_id;
  n.group = n.key;
  // Direct or nameless conversations show the sender alone. Otherwise both names are cut
  // separately, so a long sender can't hide the conversation: at most 60 + 3 + 60 = 123 code
  // points.
  n.title = (conv.kind == "dm" || conv.name.empty())
                ? clean_toast_text(sender_name, 80)
                : clean_toast_text(sender_name, 60) + " \u00b7 " + clean_toast_text(conv.name, 60);
  n.body = chat_body(p, ctx, previews_on(ctx));
  n.actions = {notification_button("reply", "act_reply", ctx.lang, ctx.text),
               notification_button("read", "act_read", ctx.lang, ctx.text)};
  n.send_label = ctx.text(ctx.lang, "act_send");
  n.category = "im.received";
  n.reply_placeholder = ctx.text(ctx.lang, "reply_placeholder");
  n.silent = !g.sound;
  // Keyed by message, while the notification key above is keyed by conversation.
  show.dedup_key = "msg:" + text_of(p, "id");
  show.context.link = "/chat?c=" + conv_id;
  show.context.chat = ChatRef{conv_id, integer_of(p, "seq")};
  out.emplace_back(std::move(show));
  out.emplace_back(RefreshBadges{});
  return out;
}

Actions route_chat_read(const Json& p, const RouteContext& ctx) {
  Actions out{RefreshBadges{}};
  const std::string conv_id = text_of(p, "conversationId");
  const std::int64_t seq = integer_of(p, "seq");
  const Json* user = member(p, "userId");
  const bool own = user != nullptr && user->is_string() && user->get_ref<const std::string&>() == ctx.user_id;
  // Only the user's own read withdraws notifications; reads by others just refresh badges. A
  // missing, mistyped or too large seq arrives here as 0 and is rejected by the last test.
  if (own && !flag_of(p, "unread") && is_valid_call_id(conv_id) && seq > 0) {
    out.emplace_back(std::in_place_type<Withdraw>, WithdrawTarget{std::in_place_type<WithdrawChat>, conv_id, seq});
  }
  return out;
}

Actions route_chat_update(const Json& p) {
  const std::string conv_id = text_of(p, "conversationId");
  const std::string id = text_of(p, "id");
  // Of all chat updates only deletions matter here, and both ids must be valid before a withdrawal
  // is built.
  if (!present_not_null(p, "deletedAt") || !is_valid_call_id(conv_id) || !is_valid_call_id(id)) return {};
  return {Withdraw{WithdrawMessage{conv_id, id}}};
}

Actions route_chat_presence(const Json& p, const RouteContext& ctx) {
  const Json* user = member(p, "userId");
  if (user == nullptr || !user->is_string() || user->get_ref<const std::string&>() != ctx.user_id) return {};
  // Any status other than "dnd", a missing one included, switches the stored flag off.
  return {SetDnd{text_of(p, "status") == "dnd"}};
}

Actions route_activity_read(const Json& p) {
  Actions out{RefreshBadges{}};
  WithdrawActivity target;
  target.all = flag_of(p, "all");
  if (const Json* ids = member(p, "ids"); ids != nullptr && ids->is_array()) {
    for (const auto& id : *ids) {
      // Counts accepted ids only: invalid entries are skipped and don't use up the limit of 500.
      if (target.ids.size() == 500) break;
      if (id.is_string() && is_valid_call_id(id.get_ref<const std::string&>())) target.ids.push_back(id.get<std::string>());
    }
  }
  // Without the all flag and without a usable id there is nothing to withdraw, so only the badge
  // refresh remains.
  if (target.all || !target.ids.empty()) out.emplace_back(Withdraw{std::move(target)});
  return out;
}

struct ModuleKeys {
  std::string local;
  std::string server;
};

// Local switches and server preferences are divided differently, hence two keys. A "meet"
// activity, for example, follows the local "calendar" switch but the server's "meet" key. Chat is
// split into mentions and other messages only on the local side, and unknown modules fall to
// "other" and "activity".
ModuleKeys activity_module_keys(std::string_view module, std::string_view kind) {
  if (module == "chat") return {kind.find("mention") != std::string_view::npos ? "mentions" : "chat", "chat"};
  if (module == "mail") return {"mail", "mail"};
  if (module == "meet") return {"calendar", "meet"};
  if (module == "calendar") return {"calendar", "calendar"};
  if (module == "tasks" || module == "planner") return {"tasks", "tasks"};
  if (module == "drive" || module == "office") return {"drive", "activity"};
  if (module == "workflow") return {"approvals", "activity"};
  if (module == "telephony") return {"calls", "calls"};
  return {"other", "activity"};
}

void add_activity_buttons(const Json& p, const std::string& module, const std::string& link, const RouteContext& ctx,
                          Show& show) {
  auto& actions = show.notification.actions;
  auto& extra = show.context.extra;
  if (const Json* list = member(p, "actions"); list != nullptr && list->is_array()) {
    // Only the first two entries are looked at; one skipped for a bad link isn't replaced by a
    // third.
    for (std::size_t i = 0; i < list->size() && i < 2; ++i) {
      const Json& entry = (*list)[i];
      const auto entry_link = safe_notification_link(optional_text(entry, "url"));
      if (!entry_link) continue;
      const bool join = text_of(entry, "key") == "join";
      const std::string id = join ? "join" : "open";
      const char* label = join ? "act_join" : (module == "workflow" ? "act_review" : "act_open");
      // extra doubles as the record of ids already used. Every entry that isn't "join" becomes
      // "open", so of two such entries the first keeps the button and the link.
      if (extra.contains(id)) continue;
      extra[id] = *entry_link;
      actions.push_back(notification_button(id, label, ctx.lang, ctx.text));
    }
  }
  // A workflow activity without a usable action still gets a review button, leading to the
  // activity's own link.
  if (actions.empty() && module == "workflow") {
    extra["open"] = link;
    actions.push_back(notification_button("open", "act_review", ctx.lang, ctx.text));
  }
  const std::string kind = text_of(p, "kind");
  if (kind == "tasks.overdue" || kind == "tasks.reminder" || kind == "calendar.reminder") {
    actions.push_back(notification_button("snooze", "act_snooze", ctx.lang, ctx.text));
  }
  actions.push_back(notification_button("read", "act_read", ctx.lang, ctx.text));
  // Two links, snooze and read make four buttons; the cut then drops read, which is why it is
  // added last.
  if (actions.size() > 3) actions.resize(3);
}

Actions route_notify_activity(const Json& p, const RouteContext& ctx) {
  Actions out{RefreshBadges{}};
  const std::string id = text_of(p, "id");
  const std::string title = text_of(p, "title");
  // The id forms the key and the title is the heading, so without either only the badges are
  // refreshed.
  if (id.empty() || title.empty()) return out;
  const std::string module = text_of(p, "module");
  const ModuleKeys keys = activity_module_keys(module, text_of(p, "kind"));
  const GateDecision g = gate(ctx, keys.local, keys.server);
  if (!g.show) return out;

  // A missing or refused link falls back to the activity page, so the notification always has a
  // target.
  const std::string link = safe_notification_link(optional_text(p, "url")).value_or("/activity");
  Show show;
  add_activity_buttons(p, module, link, ctx, show);
  Notification& n = show.notification;
  n.key = "act:" + id;
  n.group = keys.local;
  n.title = clean_toast_text(title, 120);
  n.body = previews_on(ctx) ? clean_toast_text(text_of(p, "preview"), 300) : std::string();
  // Taken from the local key, so a chat activity about a mention and one about a message share a
  // category.
  n.category = (keys.local == "mentions" || keys.local == "chat") ? "im.received"
               : keys.local == "mail"                            ? "email.arrived"
                                                                 : "";
  if (const std::string actor = text_of(p, "/actor/id"); is_valid_call_id(actor)) {
    n.image = NotificationImage{actor, std::nullopt};
  }
  n.silent = !g.sound;
  show.dedup_key = n.key;
  show.context.link = link;
  show.context.activity_id = id;
  out.emplace_back(std::move(show));
  return out;
}

Actions route_notify_settings(const Json& p) {
  auto prefs = read_server_prefs(p);
  // Unreadable settings give no action, which leaves the current preferences in place.
  if (!prefs) return {};
  return {ReplacePrefs{std::move(*prefs)}};
}

}  // namespace

std::vector<NotifyAction> route_server_event(std::string_view type, const Json& payload, bool replayed,
                                             const RouteContext& ctx) {
  // An envelope needs both members: {"cursor": 7, "data": {...}} routes the inner object, while a
  // payload with only "data" is routed as it stands.
  const bool wrapped = payload.is_object() && payload.contains("cursor") && payload.contains("data");
  const Json& p = wrapped ? payload.at("data") : payload;
  if (type == "call.ring") return route_call_ring(p);
  if (type == "call.update") return route_call_update(p);
  if (type == "call.missed") return route_call_missed(p, ctx);
  if (type == "chat.message") return route_chat_message(p, replayed, ctx);
  if (type == "chat.read") return route_chat_read(p, ctx);
  if (type == "chat.update") return route_chat_update(p);
  if (type == "chat.presence") return route_chat_presence(p, ctx);
  if (type == "activity.read") return route_activity_read(p);
  if (type == "notify.activity") return route_notify_activity(p, ctx);
  if (type == "notify.settings") return route_notify_settings(p);
  if (type == "user.renamed" || type == "chat.conversation") return {ConversationsStale{}};
  // Unknown event types are ignored without an error.
  return {};
}

}  // namespace varnisk::events
