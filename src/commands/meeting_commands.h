#pragma once
// The page commands of the meetings subsystem: the incoming-call window
// (show_call_window, close_call_window, call_action), remote control
// (control_begin, remote_input, control_status, control_end, control_stop,
// control_open_settings), the share panel (share_panel_open, _update, _close,
// _state, _action, _resize) and the panel's window dragging.
#include <functional>
#include <string>

#include "commands/dispatcher.h"
#include "core/result.h"
#include "meetings/meetings.h"
#include "shell/event_surfaces.h"

namespace varnisk::commands {

struct MeetingCommandHooks {
  // call_action: hands the answer to the main window's page and closes the call window.
  std::function<Status(const std::string& call_id, const std::string& action)> run_call_action;
};

// Reads the "info" argument of show_call_window; the error is the dispatcher's invalid-argument text.
Result<shell::CallInfo> read_call_info(const Args& args);

void register_meeting_commands(Dispatcher& dispatcher, meetings::Meetings& meetings, MeetingCommandHooks hooks);

}  // namespace varnisk::commands
