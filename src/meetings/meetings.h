#pragma once
// The meetings subsystem as the program holds it: the remote control, the
// share panel and the incoming-call windows over the desktop's services.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/async_runtime.h"
#include "core/clock.h"
#include "shell/event_surfaces.h"
#include "shell/meeting_windows.h"
#include "meetings/remote_control.h"
#include "meetings/share_panel.h"
#include "platform/input_injector.h"

namespace varnisk::meetings {

struct MeetingServices {
  platform::MainLoop& loop;
  platform::Desktop& desktop;
  platform::Dialogs& dialogs;
  platform::GlobalShortcuts& shortcuts;
  platform::WindowPlacement& placement;
  platform::InputInjection injection;
  const core::Clock& clock;
  std::uint8_t lang = 1;
  std::filesystem::path settings_dir;  // holds share-panel.json
  core::AsyncRuntime* runtime = nullptr;  // the share panel's file writes; none: on the main thread
};

class Meetings final : public shell::MeetingWindows, public shell::CallWindows {
 public:
  explicit Meetings(MeetingServices services);

  // What the shell asks of the remote control and the share panel.
  std::optional<std::string> control_owner() override;
  void stop_remote_control(const std::string& reason) override { control_.stop_remote_control(reason); }
  std::optional<std::string> share_panel_owner() override { return panel_.share_panel_owner(); }
  void close_share_panel() override { panel_.close_share_panel(); }
  void on_share_panel_event(const platform::WindowEvent& event) override { panel_.on_panel_event(event); }

  RemoteControl& control() { return control_; }
  SharePanel& panel() { return panel_; }

  // On the main thread.
  Status open_call_window(const shell::CallInfo& info) override;
  void close_incoming_call_window(const std::string& call_id);
  Status start_dragging(const std::string& label);

 private:
  platform::Desktop& desktop_;
  platform::WindowPlacement& placement_;
  RemoteControl control_;
  SharePanel panel_;
};

}  // namespace varnisk::meetings
