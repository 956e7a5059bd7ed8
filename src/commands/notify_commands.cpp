#include "commands/notify_commands.h"

#include "notify/notification_commands.h"

namespace varnisk::commands {

void register_notify_commands(Dispatcher& dispatcher, notify::NotificationCenter& notices, NotifyCommandHooks hooks) {
  dispatcher.register_command("test_notification", [&notices](const CommandCall&) -> Answer {
    if (auto shown = notify::test_notification(notices); !shown) return fail(shown.error());
    return AnswerJson(nullptr);
  });
  dispatcher.register_command("quick_reply", [hooks = std::move(hooks)](const CommandCall& call) -> Answer {
    auto key = call.args.text("key");
    if (!key) return fail(key.error());
    auto text = call.args.text("text");
    if (!text) return fail(text.error());
    if (auto sent = notify::quick_reply(hooks.action_deps(), *key, *text, hooks.spawn, hooks.close_quick_reply_window);
        !sent) {
      return fail(sent.error());
    }
    return AnswerJson(nullptr);
  });
}

}  // namespace varnisk::commands
