#pragma once
// Carries out what the router decided for one server event: toasts (with
// avatars), the incoming-call toast and window, the end of a call, withdrawn
// toasts and the updates of the session's event context.
#include <memory>
#include <string_view>

#include "core/json.h"
#include "events/event_session.h"
#include "events/server_event_router.h"

namespace varnisk::events {

// True when the unread count became stale.
bool dispatch_server_event(const std::shared_ptr<EventSession>& session, std::string_view type,
                           const core::Json& payload, bool replayed);

// Fetches the avatar of a Show's image and then shows it, picture or not.
void fetch_user_avatar(const std::shared_ptr<EventSession>& session, Show show);

}  // namespace varnisk::events
