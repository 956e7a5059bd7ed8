#pragma once
// Installs the notification commands "test_notification" and "quick_reply": the
// arguments are read here, the bodies are the notification layer's.
#include <functional>

#include "commands/dispatcher.h"
#include "notify/notification_actions.h"
#include "notify/notification_pipeline.h"
#include "notify/toast_activation.h"

namespace varnisk::commands {

// quick_reply acts with `deps`; its server work goes to `shell`'s task, then it closes the reply window.
void register_notify_commands(Dispatcher& dispatcher, notify::NotificationCenter& notices, notify::ActionDeps deps,
                              notify::ActivationShell& shell);

}  // namespace varnisk::commands
