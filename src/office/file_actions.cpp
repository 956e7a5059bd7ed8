#include "office/file_actions.h"

#include "core/log.h"
#include "shell/file_picker.h"

namespace varnisk::office {

void FileActionsControl::pick_and_open() {
  if (state_.managed.disable_file_open) return;
  // The answer comes on the main thread: the files go through the gate at once.
  shell::pick_and_open_file(chooser_, state_.ui_language,
                            [this](std::vector<std::string> chosen) { open_office_files(opener_, std::move(chosen)); });
}

void FileActionsControl::save_local_copy() {
  save_drive_node_locally(local_copy_, std::nullopt, [](LocalCopyResult saved) {
    if (!saved) core::log_info("varnisk::office", "yerel kopya: " + saved.error());
  });
}

}  // namespace varnisk::office
