#pragma once
// What the shell asks of the meeting windows above it: who owns a remote-control
// session or the share panel, and their ends. Main thread.
#include <optional>
#include <string>

#include "platform/desktop.h"

namespace varnisk::shell {

class MeetingWindows {
 public:
  virtual ~MeetingWindows() = default;
  virtual std::optional<std::string> control_owner() = 0;  // the label owning a remote-control session
  virtual void stop_remote_control(const std::string& reason) = 0;
  virtual std::optional<std::string> share_panel_owner() = 0;
  virtual void close_share_panel() = 0;
  // The share panel's own moves and destruction (its position file, its owner's notice).
  virtual void on_share_panel_event(const platform::WindowEvent& event) = 0;
};

}  // namespace varnisk::shell
