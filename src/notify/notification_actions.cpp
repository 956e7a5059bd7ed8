/*
 * Carries out what a toast's buttons and reply box ask for. Server requests go through
 * send_checked, which turns transport errors and non-2xx answers into one error type. A sent reply
 * leads on to marking the conversation read, and an accepted read mark to refreshing the badges; a
 * failed reply comes back to the user as a notice. Snoozing sends nothing and only sets a timer.
 * Functions that take a client don't compare accounts themselves, so the client has to come from
 * client_for_notice.
 */
#include "notify/notification_actions.h"

#include "core/log.h"
#include "core/text.h"
#include "notify/notification_pipeline.h"
#include "state/texts.h"

namespace varnisk::notify {
namespace {

constexpr const char* kLogTarget = "varnisk::notify";

// Keeps characters such as "/" and "?" out of an id that is about to be joined into a request
// path.
bool is_id_text(std::string_view id) {
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

Result<void, net::ConnError> send_checked(net::HubPort& hub, const std::string& method, const std::string& path,
                                     const core::Json& body) {
  auto reply = hub.send_json(method, path, body);
  if (!reply) return fail(reply.error());
  // Only 200 to 299 count as success, so a 204 passes while a 302 becomes an error built from the
  // status and body.
  if (reply->status < 200 || reply->status > 299) return fail(net::error_from_status(reply->status, reply->body));
  return {};
}

void show_reply_failure(const ActionDeps& deps, const std::string& conversation_id, const std::string& text) {
  const auto notifier = toast_backend(deps.notices);
  if (!notifier) return;
  Notification n;
  // Uses the conversation's own key form, so a conversation "42" gives "chat:42" as both key and
  // group. This notice isn't recorded in the history here.
  n.key = "chat:" + conversation_id;
  n.group = n.key;
  n.title = std::string(state::localized_text(deps.state.ui_language, "reply_failed"));
  n.body = core::first_code_points(text, 200);
  (void)notifier->accept_duplicate_key({});
  notifier->present_notification(n, deps.state.ui_language);
}

}  // namespace

std::optional<ActionClient> client_for_notice(const ActionDeps& deps, const NotificationContext& context) {
  auto client = deps.session.session_port();
  if (!client) return std::nullopt;
  const auto owner = context.extra.find(kAccountExtra);
  // A notice without an account mark passes for whichever session is running; one marked "a" is
  // refused while the session's account is "b".
  if (owner != context.extra.end() && owner->second != client->account) {
    core::log_info(kLogTarget, "bildirim başka bir hesaba ait; işlem yapılmadı");
    return std::nullopt;
  }
  return client;
}

void send_quick_reply(const ActionDeps& deps, const ActionClient& client, const std::string& conversation_id,
                      std::int64_t seq, const std::string& text) {
  const std::string reply = core::first_code_points(core::trim_ascii_white_space(text), 4000);
  // Starts out as a failure, so an empty reply or a malformed id skips the request and still ends
  // in the failure notice below.
  Result<void, net::ConnError> sent = fail(net::invalid_error("reply"));
  if (!reply.empty() && is_id_text(conversation_id)) {
    const auto jitter = core::clock_jitter_nanos(std::chrono::system_clock::now());
    const std::string client_id = "desktop-" + std::to_string(jitter);
    sent = send_checked(*client.hub, "POST", "/api/v1/chat/conversations/" + conversation_id + "/messages",
                        core::Json{{"body", reply}, {"clientId", client_id}});
  }
  // The reply is already posted here, so a failure to mark the conversation read is ignored and
  // not reported as a failed reply.
  if (sent) {
    (void)put_conversation_read(deps, client, conversation_id, seq);
    return;
  }
  core::log_warn(kLogTarget, "yanıt gönderilemedi: " + sent.error().text);
  show_reply_failure(deps, conversation_id, text);
}

Result<void, net::ConnError> put_conversation_read(const ActionDeps& deps, const ActionClient& client,
                                              const std::string& conversation_id, std::int64_t seq) {
  if (!is_id_text(conversation_id)) return fail(net::invalid_error("conv"));
  if (auto sent = send_checked(*client.hub, "PUT", "/api/v1/chat/conversations/" + conversation_id + "/read",
                               core::Json{{"seq", seq}});
      !sent) {
    return sent;
  }
  // Badges are refreshed only after the server has accepted the read mark, and indicators may be
  // null.
  if (deps.indicators) refresh_badges(*client.hub, deps.state, *deps.indicators);
  return {};
}

Result<void, net::ConnError> post_activity_read(const ActionDeps& deps, const ActionClient& client,
                                           const std::string& activity_id) {
  if (auto sent = send_checked(*client.hub, "POST", "/api/v1/activity/read", core::Json{{"ids", {activity_id}}});
      !sent) {
    return sent;
  }
  if (deps.indicators) refresh_badges(*client.hub, deps.state, *deps.indicators);
  return {};
}

// The chat takes precedence when both are given, and the activity is then left unmarked. With
// neither, the result keeps its default success and nothing is sent or logged.
void mark_conversation_read(const ActionDeps& deps, const std::optional<ChatRef>& chat,
                            const std::optional<std::string>& activity_id, const ActionClient& client) {
  Result<void, net::ConnError> done;
  if (chat) done = put_conversation_read(deps, client, chat->conversation_id, chat->seq);
  else if (activity_id) done = post_activity_read(deps, client, *activity_id);
  if (!done) core::log_info(kLogTarget, "okundu işaretlenemedi: " + done.error().text);
}

void decline_call(const std::string& call_id, const ActionClient& client) {
  (void)send_checked(*client.hub, "POST", "/api/v1/calls/" + call_id + "/decline",
                     core::Json{{"device", "desktop:app"}});
}

namespace {

void show_snoozed_notice(const ActionDeps& deps, Notification notice, const NotificationContext& context) {
  // Recorded before the backend check and before "snooze" is removed, so the history gets the
  // entry even when no toast can be shown, and with its full set of actions.
  record_notification_history(deps.notices, notice, context);
  const auto notifier = toast_backend(deps.notices);
  if (!notifier) return;
  std::erase_if(notice.actions, [](const ToastAction& a) { return a.id == "snooze"; });
  (void)notifier->accept_duplicate_key({});
  notifier->present_notification(notice, deps.state.ui_language);
}

}  // namespace

void snooze_notification_task(const ActionDeps& deps, Notification notice, NotificationContext context) {
  // The notice and context are moved into the task because it runs 600 s after this call returns.
  // The copied deps still holds references, so the state, notification center and session must
  // outlive the timer.
  deps.runtime.run_after(std::chrono::seconds{600}, [deps, notice = std::move(notice), context = std::move(context)] {
    show_snoozed_notice(deps, notice, context);
  });
}

// The account is checked when this runs, not when the reply was queued, so a session change in
// between drops the reply without a notice.
void quick_reply_for_notice(const ActionDeps& deps, const NotificationContext& context, const std::string& text) {
  if (!context.chat) return;
  const auto client = client_for_notice(deps, context);
  if (!client) return;
  send_quick_reply(deps, *client, context.chat->conversation_id, context.chat->seq, text);
}

}  // namespace varnisk::notify
