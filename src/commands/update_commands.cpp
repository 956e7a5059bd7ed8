/*
 * Connects two page commands to the updater. Each handler turns the updater's result into an
 * answer or a rejection carrying its error text, and holds its own shared pointer, so the updater
 * lives as long as the handlers do.
 */
#include "commands/update_commands.h"

namespace varnisk::commands {

void register_update_commands(Dispatcher& dispatcher, std::shared_ptr<update::Updater> updater) {
  dispatcher.register_command("check_update", [updater](const CommandCall& call) -> Answer {
    const auto& label = call.invocation.window_label;
    // An empty window label is passed on as no window at all.
    auto checked = updater->run_update_check(label.empty() ? std::nullopt : std::optional<std::string>(label));
    if (!checked) return fail(checked.error());
    // Two levels are unwrapped here: the check itself succeeded, but it holds no update.
    if (!*checked) return answer_null();
    AnswerJson answer;
    answer["version"] = (*checked)->version;
    answer["notes"] = (*checked)->notes ? AnswerJson(*(*checked)->notes) : AnswerJson(nullptr);
    return answer;
  });
  dispatcher.register_command("install_update", [updater](const CommandCall&) -> Answer {
    if (auto installed = updater->install_pending_update(false); !installed) return fail(installed.error());
    return answer_null();
  });
}

}  // namespace varnisk::commands
