/*
 * Carries one server event through to its visible effects. dispatch_server_event raises the feed
 * cursor, has the router turn the payload into actions while the context lock is held, then runs
 * them in list order with the lock released. Actions call the shell and the notifier, or take the
 * lock again for a short change to the shared EventContext. execute_show leaves an entry in
 * shown_chat_toasts, where a later Withdraw finds the keys to remove. A Show whose avatar lookup
 * gives UnknownAvatar finishes in a spawned fetch_user_avatar instead.
 */
#include "events/event_executor.h"

#include "events/avatar_cache.h"
#include "state/texts.h"
#include "state/ui_language.h"

namespace varnisk::events {
namespace {

std::optional<std::int64_t> feed_cursor(const core::Json& payload) {
  if (!payload.is_object() || !payload.contains("data")) return std::nullopt;
  const auto it = payload.find("cursor");
  if (it == payload.end()) return std::nullopt;
  // The JSON library also counts unsigned numbers as integers, so this branch must come first for
  // the range check to see values above the int64 maximum; those give no cursor.
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

std::vector<NotifyAction> route_locked(EventSession& s, std::string_view type, const core::Json& payload,
                                       bool replayed) {
  // The actions are returned rather than run in here, because several of them lock the context
  // again. An unset previews_policy passes on true; just an explicit false turns it off.
  return s.ctx.with([&](EventContext& ctx) {
    const state::NotifPrefs prefs = s.notif_prefs->copy();
    RouteContext route{s.clock.now(), s.user_id, ctx.server_prefs, ctx.conversations,
                       LocalSwitches{prefs.enabled, prefs.sound, prefs.modules}, s.lang,
                       s.previews_policy != false, ctx.own_dnd, localized_lookup()};
    return route_server_event(type, payload, replayed, route);
  });
}

void remember_shown(EventSession& s, const Show& show) {
  // A chat toast with dedup key "msg:42" is remembered with message id "42". Other dedup keys
  // leave the id empty, and without a chat seq stays 0.
  const auto& chat = show.context.chat;
  ShownChatToast entry{show.notification.key,
                       show.dedup_key.starts_with("msg:") && chat ? show.dedup_key.substr(4) : std::string(),
                       chat ? chat->seq : 0};
  s.ctx.with([&](EventContext& ctx) {
    // Keeps one entry per toast key: a newer toast replaces the older entry and goes to the back,
    // while the limit drops from the front.
    std::erase_if(ctx.shown_chat_toasts, [&](const ShownChatToast& t) { return t.key == entry.key; });
    ctx.shown_chat_toasts.push_back(std::move(entry));
    while (ctx.shown_chat_toasts.size() > kShownChatToastLimit) ctx.shown_chat_toasts.pop_front();
  });
}

void execute_show(const std::shared_ptr<EventSession>& session, Show show) {
  EventSession& s = *session;
  show.context.extra[kAccountExtra] = s.account;
  // With the main window in front the notice ends here, neither remembered nor handed to the
  // notifier.
  if (s.surfaces->main_window_in_front()) return;
  remember_shown(s, show);
  auto& image = show.notification.image;
  if (image && is_valid_call_id(image->user_id)) {
    const AvatarLookup found = lookup_cached_avatar(s.avatar_dir, image->user_id);
    if (const auto* cached = std::get_if<CachedAvatar>(&found)) {
      image->path = cached->path.string();
    } else if (std::holds_alternative<UnknownAvatar>(found)) {
      // The task owns the Show and a share of the session, so both outlive this call. The Show is
      // moved from at this point, hence the return.
      s.surfaces->spawn([session, show = std::move(show)]() mutable { fetch_user_avatar(session, std::move(show)); });
      return;
    }
  }
  notify::show_event_notification(s.notices, std::move(show.notification), show.dedup_key, std::move(show.context));
}

std::string text(std::uint8_t lang, std::string_view key) { return std::string(state::localized_text(lang, key)); }

// The toast depends on the window not being in front, the policy not being an explicit false and a
// notifier being there; the call window is requested in every case. When the page is live the
// toast is silent and the window's last field is false.
void execute_incoming_call(EventSession& s, const IncomingCall& call) {
  const std::uint8_t lang = s.state.ui_language;
  const std::string title = text(lang, call.meeting ? "incoming_meeting" : call.video ? "incoming_video" : "incoming_audio");
  const std::string answer = text(lang, call.meeting ? "act_join" : "answer");
  const std::map<std::string, std::string> labels{
      {"incoming", title}, {"answer", answer}, {"video", text(lang, "answer_video")}, {"decline", text(lang, "decline")}};
  const bool page_live = s.state.web_app_ready.load();
  const bool in_front = s.surfaces->main_window_in_front();
  const auto notifier = notify::toast_backend(s.notices);
  if (!in_front && s.state.managed.notifications != false && notifier) {
    Notification n;
    n.key = "call:" + call.id;
    n.group = "calls";
    n.title = title;
    n.body = call.caller;
    n.actions.push_back({"answer", answer});
    if (call.video) n.actions.push_back({"answer-video", text(lang, "answer_video")});
    n.actions.push_back({"decline", text(lang, "decline")});
    n.category = "x-varnisk.call";
    n.silent = page_live;
    n.incoming_call = true;
    notify::record_notification_history(
        s.notices, n, NotificationContext{"/", std::nullopt, std::nullopt, {{"call", call.id}, {kAccountExtra, s.account}}});
    // The "ring:" key is apart from the toast's own "call:" key. A repeated event for call 7 finds
    // "ring:7" taken and presents no second toast, though the window request below still goes out.
    if (notifier->accept_duplicate_key("ring:" + call.id)) notifier->present_notification(n, lang);
  }
  s.surfaces->open_call_window(CallInfo{call.id, call.caller, call.video, call.waiting, labels,
                                        std::string(state::ui_language_code(lang)), !page_live});
}

void execute_call_gone(EventSession& s, const CallGone& gone) {
  s.surfaces->forget_answered_call(gone.id);
  if (const auto notifier = notify::toast_backend(s.notices)) notifier->backend().remove("call:" + gone.id);
  s.surfaces->close_incoming_call_window(gone.id);
}

bool withdraw_matches(const ShownChatToast& t, const WithdrawTarget& target) {
  // A chat target works as a read position: seq 40 withdraws that chat's toast if its seq is 40 or
  // lower, and leaves one with 41. A message target needs the exact message id instead.
  if (const auto* chat = std::get_if<WithdrawChat>(&target)) {
    return t.key == "chat:" + chat->conversation_id && t.seq <= chat->seq;
  }
  if (const auto* message = std::get_if<WithdrawMessage>(&target)) {
    return t.key == "chat:" + message->conversation_id && t.message_id == message->message_id;
  }
  const auto& activity = std::get<WithdrawActivity>(target);
  if (!t.key.starts_with("act:")) return false;
  return activity.all ||
         std::find(activity.ids.begin(), activity.ids.end(), std::string_view(t.key).substr(4)) != activity.ids.end();
}

void execute_withdraw(EventSession& s, const Withdraw& withdraw) {
  std::vector<std::string> keys;
  s.ctx.with([&](EventContext& ctx) {
    // The predicate collects keys while erasing, so the backend is called only after the lock is
    // released. Entries are forgotten even if no notifier exists.
    std::erase_if(ctx.shown_chat_toasts, [&](const ShownChatToast& t) {
      if (!withdraw_matches(t, withdraw.target)) return false;
      keys.push_back(t.key);
      return true;
    });
  });
  const auto notifier = notify::toast_backend(s.notices);
  if (!notifier) return;
  for (const auto& key : keys) notifier->backend().remove(key);
}

void replace_prefs(EventSession& s, ServerPrefs prefs) {
  prepare_quiet_hours(prefs.quiet, s.clock.now());  // before the lock: a first load reads the disk
  s.ctx.with([&](EventContext& c) { c.server_prefs = std::move(prefs); });
}

}  // namespace

bool dispatch_server_event(const std::shared_ptr<EventSession>& session, std::string_view type,
                           const core::Json& payload, bool replayed) {
  EventSession& s = *session;
  // The cursor moves before routing, so an event that yields no actions still advances the feed.
  if (const auto cursor = feed_cursor(payload); cursor && s.advance_cursor) s.advance_cursor(*cursor);
  auto actions = route_locked(s, type, payload, replayed);
  bool badges_stale = false;
  for (auto& action : actions) {
    // The final else takes whatever type is not named above, so a new action type needs its own
    // branch before it.
    std::visit(
        [&](auto& a) {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, Show>) execute_show(session, std::move(a));
          else if constexpr (std::is_same_v<A, IncomingCall>) execute_incoming_call(s, a);
          else if constexpr (std::is_same_v<A, CallGone>) execute_call_gone(s, a);
          else if constexpr (std::is_same_v<A, RefreshBadges>) badges_stale = true;
          else if constexpr (std::is_same_v<A, ReplacePrefs>) replace_prefs(s, std::move(a.prefs));
          else if constexpr (std::is_same_v<A, SetDnd>) s.ctx.with([&](EventContext& c) { c.own_dnd = a.dnd; });
          else if constexpr (std::is_same_v<A, ConversationsStale>) s.ctx.with([](EventContext& c) { c.conversations_refreshed_at.reset(); });
          else execute_withdraw(s, a);
        },
        action);
  }
  return badges_stale;
}

// Takes the Show by value because its parts are moved into the notice. A failed fetch leaves the
// image path as it was.
void fetch_user_avatar(const std::shared_ptr<EventSession>& session, Show show) {
  auto& image = show.notification.image;
  if (image) {
    if (auto path = fetch_avatar_file(*session->hub, session->avatar_dir, image->user_id, session->clock)) {
      image->path = path->string();
    }
  }
  notify::show_event_notification(session->notices, std::move(show.notification), show.dedup_key,
                                  std::move(show.context));
}

}  // namespace varnisk::events
