#pragma once
// The program's own places the tray and the page commands show: the log folder,
// the sync folder in the file manager, and the about window. Main thread.
#include "core/result.h"
#include "platform/desktop.h"
#include "platform/file_manager.h"
#include "state/state.h"

namespace varnisk::shell {

class ProgramPlaces {
 public:
  virtual ~ProgramPlaces() = default;
  virtual Status reveal_log_folder() = 0;
  // The effective server's first pair's folder; "none" without one.
  virtual Status reveal_sync_folder() = 0;
  // Failures are ignored.
  virtual void open_about() = 0;
};

// The places on this desktop.
class DesktopPlaces final : public ProgramPlaces {
 public:
  DesktopPlaces(platform::FileManager& files, platform::Desktop& desktop, const state::State& state)
      : files_(files), desktop_(desktop), state_(state) {}

  Status reveal_log_folder() override;
  Status reveal_sync_folder() override;
  void open_about() override;

 private:
  platform::FileManager& files_;
  platform::Desktop& desktop_;
  const state::State& state_;
};

}  // namespace varnisk::shell
