/*
 * Forwards calls from the shell and from pages to the remote control, the share panel and the
 * call-window functions, and adds no state of its own. Both members are built from the same
 * desktop, loop and placement references, so those services must outlive this object.
 */
#include "meetings/meetings.h"

#include "meetings/call_window.h"

namespace varnisk::meetings {

Meetings::Meetings(MeetingServices services)
    : desktop_(services.desktop),
      placement_(services.placement),
      control_({services.loop, services.desktop, services.dialogs, services.shortcuts, services.placement,
                services.clock},
               services.lang, services.injection),
      panel_({services.loop, services.desktop, services.placement, services.runtime},
             services.settings_dir / std::string(kPanelPositionFile)) {}

// Reads a copy of the session, so the answer may be out of date once it returns; no session gives
// nullopt.
std::optional<std::string> Meetings::control_owner() {
  auto session = control_.control_session_snapshot();
  return session ? std::optional<std::string>(session->owner) : std::nullopt;
}

Status Meetings::open_call_window(const shell::CallInfo& info) {
  // The namespace qualifier is needed: a bare name would find this member, which hides the free
  // function.
  return meetings::open_call_window(desktop_, placement_, info);
}

void Meetings::close_incoming_call_window(const std::string& call_id) {
  meetings::close_incoming_call_window(desktop_, call_id);
}

Status Meetings::start_dragging(const std::string& label) { return placement_.start_dragging(label); }

}  // namespace varnisk::meetings
