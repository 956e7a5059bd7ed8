/*
 * Answers two deferred commands, whose replies arrive from callbacks after the handler has
 * returned. Both share one immutable set of dependencies and answer a JSON null when there is no
 * path to give.
 */
#include "commands/office_commands.h"

#include <memory>
#include <utility>

#include "core/one_shot.h"

namespace varnisk::commands {
namespace {

// A missing nodeId is passed on as an empty optional; only a failed read ends here. `saved` has
// two layers: the outer one is failure, the inner one is whether a path exists.
void save_local_copy(const office::LocalCopyDeps& deps, const CommandCall& call, Reply reply) {
  auto node = call.args.optional_text("nodeId");
  if (!node) return reply(fail(node.error()));
  office::save_drive_node_locally(deps, *node, [reply](office::LocalCopyResult saved) {
    if (!saved) return reply(fail(saved.error()));
    reply(saved->has_value() ? AnswerJson(**saved) : AnswerJson(nullptr));
  });
}

void pick_folder(const office::LocalCopyDeps& deps, Reply reply) {
  // No value at all is an error, but an empty list is a null answer.
  core::OneShotSender<std::vector<std::string>> answer([reply](std::optional<std::vector<std::string>> chosen) {
    if (!chosen) return reply(fail("channel closed"));
    reply(chosen->empty() ? AnswerJson(nullptr) : AnswerJson(chosen->front()));
  });
  platform::FileRequest request;
  request.kind = platform::FileRequest::Kind::Folder;
  office::choose_files_on_main(deps, std::move(request),
                               [answer](std::vector<std::string> paths) { answer.send(std::move(paths)); });
}

}  // namespace

void register_office_commands(Dispatcher& dispatcher, office::LocalCopyDeps local_copy) {
  // Shared ownership keeps the dependencies alive as long as either handler exists.
  auto deps = std::make_shared<const office::LocalCopyDeps>(std::move(local_copy));
  dispatcher.register_deferred_command("save_local_copy", [deps](const CommandCall& call, Reply reply) {
    save_local_copy(*deps, call, std::move(reply));
  });
  dispatcher.register_deferred_command("pick_folder",
                                       [deps](const CommandCall&, Reply reply) { pick_folder(*deps, std::move(reply)); });
}

}  // namespace varnisk::commands
