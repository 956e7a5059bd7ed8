#pragma once
// The meetings subsystem as the program holds it: the remote control, the
// share panel and the incoming-call windows over the desktop's services.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/clock.h"
#include "shell/event_surfaces.h"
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
  std::function<void(std::function<void()>)> run_in_background;
};

class Meetings {
 public:
  explicit Meetings(MeetingServices services);

  RemoteControl& control() { return control_; }
  SharePanel& panel() { return panel_; }

  // On the main thread.
  Status open_call_window(const shell::CallInfo& info);
  void close_incoming_call_window(const std::string& call_id);
  Status start_dragging(const std::string& label);

 private:
  platform::Desktop& desktop_;
  platform::WindowPlacement& placement_;
  RemoteControl control_;
  SharePanel panel_;
};

}  // namespace varnisk::meetings
