#pragma once
// The share panel of a running screen share: the always-on-top window
// "share-panel" on the local page "share.html", the payload its owner page
// pushes, the panel's actions handed back to the owner page, and the panel's
// position across restarts. Everything runs on the main thread except
// share_panel_open's start, which hands over to it.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async_runtime.h"
#include "core/guarded.h"
#include "core/json.h"
#include "core/result.h"
#include "meetings/share_panel_rules.h"
#include "platform/desktop.h"
#include "platform/main_loop.h"
#include "platform/window_placement.h"

namespace varnisk::meetings {

struct SharePanelState {
  std::optional<std::string> owner;    // the window whose page opened the panel
  std::optional<core::Json> payload;   // the owner's last accepted payload
  std::optional<PanelPosition> position;
  bool closing = false;  // the program itself takes the window down: no "panel_closed"
};

struct SharePanelServices {
  platform::MainLoop& loop;
  platform::Desktop& desktop;
  platform::WindowPlacement& placement;
  // Runs file writes away from the main thread; none: they run on the calling thread.
  core::AsyncRuntime* runtime = nullptr;
};

class SharePanel {
 public:
  // The saved position is read from `position_file` ("share-panel.json" in the settings folder).
  SharePanel(SharePanelServices services, std::filesystem::path position_file);

  // share_panel_open from any thread; `answer` is called once, on the main thread
  // unless the payload is refused at once.
  void open(core::Json payload, std::string caller, std::function<void(Status)> answer);
  // The other commands, on the main thread.
  Status update(const core::Json& payload, const std::string& caller);
  void close_from(const std::string& caller);
  core::Json state_for(const std::string& caller) const;
  Status action(const std::string& caller, const std::string& action, const std::optional<std::string>& emoji);
  Status resize(const std::string& caller, double width, double height);

  std::optional<std::string> share_panel_owner() const;
  void close_share_panel();
  // The panel window moved or went away.
  void on_panel_event(const platform::WindowEvent& event);
  std::optional<PanelPosition> position() const;

 private:
  Status open_on_main(const core::Json& payload, const std::string& caller);
  void emit_share_panel_state(const core::Json& payload);
  void send_share_panel_command(const std::string& owner, const core::Json& command);
  void save_position(PanelPosition position);

  SharePanelServices s_;
  const std::filesystem::path position_file_;
  core::Guarded<SharePanelState> state_;
  std::shared_ptr<bool> alive_;
};

}  // namespace varnisk::meetings
