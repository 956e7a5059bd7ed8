#pragma once
// The short server tasks behind a toast's buttons and reply box: post a reply,
// mark a conversation or an activity read, decline a call, show a notice again
// after ten minutes. Each acts only for the account that produced the notice.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/task_runner.h"
#include "net/hub_port.h"
#include "notify/notification.h"
#include "notify/notification_pipeline.h"
#include "notify/unread_badges.h"
#include "state/running_session.h"
#include "state/state.h"

namespace varnisk::notify {

// The running session's server access and which account it is.
using ActionClient = state::SessionPort;

struct ActionDeps {
  state::State& state;
  NotificationCenter& notices;
  const state::RunningSession& session;
  std::shared_ptr<UnreadIndicators> indicators;
  // The server tasks go to its blocking pool; a snooze waits on its timer and holds no thread.
  core::TaskRunner& runtime;
};

// The client for a notice: the running session's, and only when the notice came
// from that same account (notices without an account mark are the program's own).
std::optional<ActionClient> client_for_notice(const ActionDeps& deps, const NotificationContext& context);

void send_quick_reply(const ActionDeps& deps, const ActionClient& client, const std::string& conversation_id,
                      std::int64_t seq, const std::string& text);
Result<void, net::ConnError> put_conversation_read(const ActionDeps& deps, const ActionClient& client,
                                              const std::string& conversation_id, std::int64_t seq);
Result<void, net::ConnError> post_activity_read(const ActionDeps& deps, const ActionClient& client,
                                           const std::string& activity_id);
void mark_conversation_read(const ActionDeps& deps, const std::optional<ChatRef>& chat,
                            const std::optional<std::string>& activity_id, const ActionClient& client);
void decline_call(const std::string& call_id, const ActionClient& client);
// Shows the notice again in 600 s (without its snooze button); returns at once.
void snooze_notification_task(const ActionDeps& deps, Notification notice, NotificationContext context);

// spawn_quick_reply's body: checks the notice's account, then sends.
void quick_reply_for_notice(const ActionDeps& deps, const NotificationContext& context, const std::string& text);

}  // namespace varnisk::notify
