/*
 * Both handlers pass the work to the notification layer, answering its error text on failure and a
 * JSON null on success.
 */
#include "commands/notify_commands.h"

#include "notify/notification_commands.h"

namespace varnisk::commands {

// `notices` and `shell` are held by reference and must outlive the registered handlers, while
// `deps` is copied into its handler.
void register_notify_commands(Dispatcher& dispatcher, notify::NotificationCenter& notices, notify::ActionDeps deps,
                              notify::ActivationShell& shell) {
  dispatcher.register_command("test_notification", [&notices](const CommandCall&) -> Answer {
    if (auto shown = notify::test_notification(notices); !shown) return fail(shown.error());
    return AnswerJson(nullptr);
  });
  dispatcher.register_command("quick_reply", [deps, &shell](const CommandCall& call) -> Answer {
    auto key = call.args.text("key");
    if (!key) return fail(key.error());
    auto text = call.args.text("text");
    if (!text) return fail(text.error());
    // Passed along as a callback, so the notification layer decides when the reply window closes.
    const auto close = [&shell] { shell.close_quick_reply_window(); };
    if (auto sent = notify::quick_reply(deps, *key, *text, close); !sent) {
      return fail(sent.error());
    }
    return AnswerJson(nullptr);
  });
}

}  // namespace varnisk::commands
