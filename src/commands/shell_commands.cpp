/*
 * Serves the page's small requests by checking arguments, then calling the window, notice,
 * idle-time, file or settings object held in one shared context. The functions above the
 * registration hold the rules and can be called without a dispatcher. The registered handlers only
 * read arguments and turn the outcome into an error text, a JSON null or a value. The context
 * stores references, so the objects behind them must outlive the handlers.
 */
#include "commands/shell_commands.h"

#include <algorithm>

#include <boost/url/parse.hpp>

#include "core/text.h"
#include "shell/navigation_rules.h"
#include "state/settings.h"
#include "sync/store/node_id.h"

namespace varnisk::commands {
namespace {

constexpr std::size_t kFolderNameMax = 255;

Answer to_answer(const Status& status) {
  if (!status) return fail(status.error());
  return answer_null();
}

// An empty id is kept as the page gives it: it only ever travels in the import's query, never in a path.
bool is_folder_id(std::string_view id) { return id.empty() || sync::is_valid_node_id(id); }

}  // namespace

// The same trimmed text is parsed, judged and opened, so surrounding white space cannot make the
// check and the opening differ. Text without a scheme already fails in the parser, with the
// parser's own message; an absolute address of another kind gets "unsupported url".
Status open_external(ShellCommandContext& c, std::string_view url) {
  const std::string trimmed(core::trim_unicode_white_space(url));
  auto parsed = boost::urls::parse_absolute_uri(trimmed);
  if (!parsed) return fail(parsed.error().message());
  if (!shell::is_meeting_app_url(trimmed)) return fail("unsupported url");
  return c.windows.open_external_url(trimmed);
}

// Only labels that begin with "w" may be closed this way; any other label, an empty one included,
// is answered as the main window.
Status close_window(ShellCommandContext& c, const std::string& label) {
  if (!label.starts_with("w")) return fail("main window");
  return c.windows.close_window(label);
}

// The two silent cases come before the backend check, so a missing backend is reported only when a
// notice would really have been shown.
Status notify_page(ShellCommandContext& c, std::string_view title, std::string_view body) {
  if (c.state.conn_state.copy() == state::ConnState::connected) return {};
  if (!c.notices.policy_allows) return {};
  const std::string cut_title = core::first_code_points(title, kNoticeTitleMax);
  if (!notify::toast_backend(c.notices)) return fail("unavailable");
  notify::Notification notice;
  // The key uses just the start of the title: two titles that agree in their first 40 code points
  // get the same key, even if they differ later.
  notice.key = "web:" + core::first_code_points(cut_title, kNoticeKeyTitle);
  notice.group = "web";
  notice.title = cut_title;
  notice.body = core::first_code_points(body, kNoticeBodyMax);
  notify::show_event_notification(c.notices, std::move(notice), "", {"/activity", std::nullopt, std::nullopt, {}});
  return {};
}

// Whole seconds, rounded down: 59999 ms gives 59. A platform that reports no idle time gives an
// empty optional, which the page sees as null and not as 0.
std::optional<std::uint64_t> os_idle_seconds(ShellCommandContext& c) {
  const auto idle = c.idle.idle_milliseconds();
  if (!idle) return std::nullopt;
  return *idle / 1000;
}

// A missing id clears the stored folder. A given id is checked before the settings are touched, so
// an invalid one changes nothing.
Status set_office_folder(ShellCommandContext& c, const std::optional<std::string>& folder_id,
                         const std::optional<std::string>& folder_name) {
  if (folder_id && !is_folder_id(*folder_id)) return fail("invalid");
  c.state.settings.with([&](state::Settings& s) {
    s.office.folder_id = folder_id;
    // Reset first, so a new id without a name does not keep the previous folder's name.
    s.office.folder_name.reset();
    if (folder_name) s.office.folder_name = core::first_code_points(*folder_name, kFolderNameMax);
  });
  state::save_settings(c.state);
  return {};
}

void register_shell_commands(Dispatcher& d, std::shared_ptr<ShellCommandContext> context) {
  // Each handler keeps its own share of the context, so the context lives as long as the commands
  // do. `d` is used only during registration, which is why a reference is enough there.
  auto on = [&d, context](std::string_view name, std::function<Answer(ShellCommandContext&, const CommandCall&)> body) {
    d.register_command(name, [context, body](const CommandCall& call) { return body(*context, call); });
  };
  on("open_window", [](ShellCommandContext& c, const CommandCall& call) -> Answer {
    auto path = call.args.text("path");
    if (!path) return fail(path.error());
    return to_answer(c.windows.open_server_url_window(*path));
  });
  on("open_external", [](ShellCommandContext& c, const CommandCall& call) -> Answer {
    auto url = call.args.text("url");
    if (!url) return fail(url.error());
    return to_answer(open_external(c, *url));
  });
  // The label comes from the invocation and not from an argument, so a page can ask to close only
  // the window it runs in.
  on("close_window", [](ShellCommandContext& c, const CommandCall& call) -> Answer {
    return to_answer(close_window(c, call.invocation.window_label));
  });
  on("set_badge", [](ShellCommandContext& c, const CommandCall& call) -> Answer {
    auto count = call.args.u32("count");
    if (!count) return fail(count.error());
    notify::set_unread_count(c.state, *count, c.indicators);
    return answer_null();
  });
  on("notify", [](ShellCommandContext& c, const CommandCall& call) -> Answer {
    auto title = call.args.text("title");
    if (!title) return fail(title.error());
    auto body = call.args.text("body");
    if (!body) return fail(body.error());
    return to_answer(notify_page(c, *title, *body));
  });
  on("os_idle_seconds", [](ShellCommandContext& c, const CommandCall&) -> Answer {
    const auto seconds = os_idle_seconds(c);
    return seconds ? AnswerJson(*seconds) : AnswerJson(nullptr);
  });
  on("open_log_folder", [](ShellCommandContext& c, const CommandCall&) -> Answer {
    return to_answer(c.places.reveal_log_folder());
  });
  on("pick_and_open_file", [](ShellCommandContext& c, const CommandCall&) -> Answer {
    c.files.pick_and_open();
    return answer_null();
  });
  on("set_meeting_active", [](ShellCommandContext& c, const CommandCall& call) -> Answer {
    auto active = call.args.boolean("active");
    if (!active) return fail(active.error());
    const std::string& label = call.invocation.window_label;
    // Entries are kept per window label, so a meeting that ends in one window leaves those of
    // other windows in place.
    c.records.meeting_windows.with([&](auto& labels) {
      if (*active) {
        labels.insert(label);
      } else {
        labels.erase(label);
      }
    });
    return answer_null();
  });
  on("set_office_folder", [](ShellCommandContext& c, const CommandCall& call) -> Answer {
    auto folder_id = call.args.optional_text("folderId");
    // Both arguments are read before the call, so a fault in the name also leaves the stored id
    // unchanged.
    if (!folder_id) return fail(folder_id.error());
    auto folder_name = call.args.optional_text("folderName");
    if (!folder_name) return fail(folder_name.error());
    return to_answer(set_office_folder(c, *folder_id, *folder_name));
  });
}

}  // namespace varnisk::commands
