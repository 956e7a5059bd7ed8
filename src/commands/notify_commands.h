#pragma once
// Installs the notification commands "test_notification" and "quick_reply": the
// arguments are read here, the bodies are the notification layer's.
#include <functional>

#include "commands/dispatcher.h"
#include "notify/notification_actions.h"
#include "notify/notification_pipeline.h"

namespace varnisk::commands {

struct NotifyCommandHooks {
  // The action services of the moment (the running session's client).
  std::function<notify::ActionDeps()> action_deps;
  // Hands the reply's server work to the async runtime.
  std::function<void(std::function<void()>)> spawn;
  // Closes the "quick-reply" window (from the main thread's side).
  std::function<void()> close_quick_reply_window;
};

void register_notify_commands(Dispatcher& dispatcher, notify::NotificationCenter& notices, NotifyCommandHooks hooks);

}  // namespace varnisk::commands
