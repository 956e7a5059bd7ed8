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
#include "notify/toast_activation.h"
#include "shell/event_surfaces.h"

namespace varnisk::commands {

// Reads the "info" argument of show_call_window; the error is the dispatcher's invalid-argument text.
Result<shell::CallInfo> read_call_info(const Args& args);

// call_action hands the answer to `answers` (the main window's page), which closes the call window.
void register_meeting_commands(Dispatcher& dispatcher, meetings::Meetings& meetings, notify::CallAnswers& answers);

}  // namespace varnisk::commands
