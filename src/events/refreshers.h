#pragma once
// The periodic refreshes of a session: the server's notification preferences
// and the own do-not-disturb presence, and the conversation list (the unread
// count is notify/unread_badges.h). Failures keep the previous values and are
// not logged.
#include "events/event_session.h"

namespace varnisk::events {

void refresh_notify_settings(EventSession& session);
void refresh_conversations(EventSession& session);

}  // namespace varnisk::events
