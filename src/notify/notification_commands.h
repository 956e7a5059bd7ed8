#pragma once
// The bodies of the page commands "test_notification" and "quick_reply"
// (commands/notify_commands.h registers them); the dispatcher admits the call
// and turns a failure into the page's rejection text.
#include <functional>
#include <string>

#include "core/result.h"
#include "notify/notification_actions.h"

namespace varnisk::notify {

// Presents the sample toast; "unavailable" before the toast backend exists.
Status test_notification(NotificationCenter& notices);

// Answers the notice `key` with `text`: "unknown" without a history entry,
// "empty" for blank text; otherwise hands the reply to the runtime's blocking pool and closes the window.
Status quick_reply(const ActionDeps& deps, const std::string& key, const std::string& text,
                   const std::function<void()>& close_quick_reply_window);

}  // namespace varnisk::notify
