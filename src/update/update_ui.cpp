/*
 * Posts the updater's status events, dialogs and restart to the main loop and returns at once, so
 * each closure owns copies of the strings, callbacks and path it uses later.
 */
#include "update/update_ui.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/log.h"
#include "platform/restart.h"
#include "shell/shell_windows.h"

namespace varnisk::update {
void DesktopUpdateUi::emit_status(const std::string& status_json) {
  // The closures hold the desktop's services, never this object: the loop may outlive it.
  loop_.post([desktop = &desktop_, status_json] { desktop->emit("varnisk://update", status_json, std::string(shell::kAboutLabel)); });
}

void DesktopUpdateUi::show_dialog(const UpdateDialogTexts& texts, const std::optional<std::string>& parent,
                                  std::function<void(bool)> answer) {
  platform::MessageBox box{texts.title, texts.message, texts.accept_label, texts.cancel_label, parent, texts.warning};
  loop_.post([dialogs = &dialogs_, box = std::move(box), answer = std::move(answer)]() mutable {
    dialogs->message(box, std::move(answer));
  });
}

Status DesktopUpdateUi::restart(const std::filesystem::path& program) {
  // Tested before posting, since this is the one failure the caller can still be told about.
  if (::access(program.c_str(), X_OK) != 0) return fail(std::string("program çalıştırılamıyor: ") + std::strerror(errno));
  loop_.post([steps = steps_, program] {
    if (steps.before) steps.before();
    // A successful exec never returns, so the lines after this call run only when the old program
    // is still there.
    const std::string error = platform::exec_program(program);
    core::log_error("varnisk::app", "yeniden başlatılamadı: " + error);
    if (steps.after_failure) steps.after_failure();
  });
  return {};
}

}  // namespace varnisk::update
