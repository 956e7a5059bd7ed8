#pragma once
// The tray's and the pages' file items: "Open file…" (the desktop's dialog, then the
// office flow) and "Save a local copy" of the file the main window shows. Main thread.
#include "office/local_copy.h"
#include "office/office_opener.h"
#include "platform/file_chooser.h"
#include "state/state.h"

namespace varnisk::office {

class FileActions {
 public:
  virtual ~FileActions() = default;
  // Nothing under the policy that disables opening files.
  virtual void pick_and_open() = 0;
  // The outcome is logged.
  virtual void save_local_copy() = 0;
};

// The file items over the desktop's file dialog, the office files' gate and the local copy.
class FileActionsControl final : public FileActions {
 public:
  FileActionsControl(const state::State& state, platform::FileChooser& chooser, OfficeOpenerDeps opener,
                     LocalCopyDeps local_copy)
      : state_(state), chooser_(chooser), opener_(std::move(opener)), local_copy_(std::move(local_copy)) {}

  void pick_and_open() override;
  void save_local_copy() override;

 private:
  const state::State& state_;
  platform::FileChooser& chooser_;
  const OfficeOpenerDeps opener_;
  const LocalCopyDeps local_copy_;
};

}  // namespace varnisk::office
