#include "commands/office_commands.h"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <memory>
#include <utility>

#include "core/text.h"
#include "core/one_shot.h"
#include "shell/navigation_rules.h"
#include "state/settings.h"

namespace varnisk::commands {
namespace {

constexpr std::size_t kMaxFolderIdBytes = 64;
constexpr std::size_t kMaxFolderNameChars = 255;

bool is_folder_id(std::string_view id) {
  return id.size() <= kMaxFolderIdBytes && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
         });
}

Answer open_window(OfficeCommandContext& c, const CommandCall& call) {
  auto path = call.args.text("path");
  if (!path) return fail(path.error());
  if (auto opened = c.shell.open_server_url_window(*path); !opened) return fail(opened.error());
  return answer_null();
}

Answer open_external(OfficeCommandContext& c, const CommandCall& call) {
  auto url = call.args.text("url");
  if (!url) return fail(url.error());
  const std::string trimmed(core::trim_unicode_white_space(*url));
  auto parsed = boost::urls::parse_absolute_uri(trimmed);
  if (!parsed) return fail(parsed.error().message());
  if (!shell::is_meeting_app_url(parsed->buffer())) return fail("unsupported url");
  if (auto opened = c.shell.open_external_url(std::string(parsed->buffer())); !opened) return fail(opened.error());
  return answer_null();
}

Answer close_window(OfficeCommandContext& c, const CommandCall& call) {
  const std::string& label = call.invocation.window_label;
  if (!label.starts_with("w")) return fail("main window");
  if (auto closed = c.desktop.close(label); !closed) return fail(closed.error());
  return answer_null();
}

Answer set_office_folder(OfficeCommandContext& c, const CommandCall& call) {
  auto id = call.args.optional_text("folderId");
  if (!id) return fail(id.error());
  auto name = call.args.optional_text("folderName");
  if (!name) return fail(name.error());
  if (*id && !is_folder_id(**id)) return fail("invalid");
  std::optional<std::string> shown_name;
  if (*name) shown_name = core::first_code_points(**name, kMaxFolderNameChars);
  auto& app_state = c.local_copy.services.state;
  app_state.settings.with([&](state::Settings& s) {
    s.office.folder_id = *id;
    s.office.folder_name = shown_name;
  });
  state::save_settings(app_state);
  return answer_null();
}

void save_local_copy(OfficeCommandContext& c, const CommandCall& call, std::function<void(Answer)> reply) {
  auto node = call.args.optional_text("nodeId");
  if (!node) return reply(fail(node.error()));
  office::save_drive_node_locally(c.local_copy, *node, [reply](office::LocalCopyResult saved) {
    if (!saved) return reply(fail(saved.error()));
    reply(saved->has_value() ? AnswerJson(**saved) : AnswerJson(nullptr));
  });
}

void pick_folder(OfficeCommandContext& c, std::function<void(Answer)> reply) {
  core::OneShotSender<std::vector<std::string>> answer([reply](std::optional<std::vector<std::string>> chosen) {
    if (!chosen) return reply(fail("channel closed"));
    reply(chosen->empty() ? AnswerJson(nullptr) : AnswerJson(chosen->front()));
  });
  platform::FileChooser chooser;
  chooser.kind = platform::FileChooser::Kind::Folder;
  c.local_copy.choose_files(chooser, [answer](std::vector<std::string> paths) { answer.send(std::move(paths)); });
}

}  // namespace

void register_office_commands(Dispatcher& dispatcher, OfficeCommandContext context) {
  auto c = std::make_shared<OfficeCommandContext>(std::move(context));
  dispatcher.register_command("open_window", [c](const CommandCall& call) { return open_window(*c, call); });
  dispatcher.register_command("open_external", [c](const CommandCall& call) { return open_external(*c, call); });
  dispatcher.register_command("close_window", [c](const CommandCall& call) { return close_window(*c, call); });
  dispatcher.register_command("set_office_folder",
                              [c](const CommandCall& call) { return set_office_folder(*c, call); });
  dispatcher.register_command("pick_and_open_file", [c](const CommandCall&) {
    if (c->pick_and_open_file) c->pick_and_open_file();
    return answer_null();
  });
  dispatcher.register_deferred_command("save_local_copy", [c](const CommandCall& call, auto reply) {
    save_local_copy(*c, call, std::move(reply));
  });
  dispatcher.register_deferred_command("pick_folder",
                                       [c](const CommandCall&, auto reply) { pick_folder(*c, std::move(reply)); });
}

}  // namespace varnisk::commands
