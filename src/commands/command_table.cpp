/*
 * Holds the fixed list of command names with where each one runs, and finds a name in it. The
 * dispatcher takes the `Runs` value from here when a body is registered, so changing an entry
 * moves that body between the calling thread and a task. Names starting with "plugin:" are
 * registered without this table.
 */
#include "commands/command_table.h"

#include <array>

namespace varnisk::commands {
namespace {

constexpr Runs S = Runs::sync;
constexpr Runs A = Runs::async;

// The size must change together with the list. One entry too many does not compile, but one too
// few does: the last element would then have an empty name and `Runs::sync`.
constexpr std::array<CommandSpec, 54> kCommands{{
    {"add_account", S}, {"call_action", S}, {"check_update", A}, {"close_call_window", S},
    {"close_window", S}, {"control_begin", A}, {"control_end", S}, {"control_open_settings", S},
    {"control_status", S}, {"control_stop", S}, {"get_about", S}, {"get_brand", S},
    {"get_settings", S}, {"install_update", A}, {"link_session", A}, {"notify", S},
    {"open_external", S}, {"open_hub", A}, {"open_log_folder", S}, {"open_sync_folder", S},
    {"open_window", S}, {"os_idle_seconds", S}, {"pick_and_open_file", S}, {"pick_folder", A},
    {"quick_reply", S}, {"remote_input", A}, {"remove_account", A}, {"save_local_copy", A},
    {"secure_browser_close", S}, {"secure_browser_open", A}, {"secure_browser_update_credentials", S},
    {"set_badge", S}, {"set_brand", S}, {"set_desktop_prefs", S}, {"set_meeting_active", S},
    {"set_office_folder", S}, {"set_server", A}, {"share_panel_action", S}, {"share_panel_close", S},
    {"share_panel_open", A}, {"share_panel_resize", S}, {"share_panel_state", S},
    {"share_panel_update", S}, {"show_call_window", S}, {"switch_account", S}, {"sync_add", S},
    {"sync_now", S}, {"sync_pause_all", S}, {"sync_remove", S}, {"sync_resolve_deletes", S},
    {"sync_status", S}, {"sync_update", S}, {"test_notification", S}, {"unlink_session", A},
}};

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

std::optional<CommandSpec> find_command(std::string_view name) {
  // A plain scan that does not rely on the name order. The returned copy stays valid because its
  // name views a string literal.
  for (const auto& spec : kCommands) {
    if (spec.name == name) return spec;
  }
  return std::nullopt;
}

}  // namespace varnisk::commands
