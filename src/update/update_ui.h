#pragma once
// What the updater shows and ends: the about window's status, the dialogs and the
// restart. Any thread; nothing waits for the main thread.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/main_loop.h"
#include "update/update_texts.h"

namespace varnisk::update {

class UpdateUi {
 public:
  virtual ~UpdateUi() = default;
  // The event "varnisk://update" with the status JSON, to the window "about".
  virtual void emit_status(const std::string& status_json) = 0;
  // A native message box, shown without waiting; `answer` gets true for the accept button.
  virtual void show_dialog(const UpdateDialogTexts& texts, const std::optional<std::string>& parent,
                           std::function<void(bool)> answer) = 0;
  // Ends this process and starts `program` in its place (after the exit steps); an error
  // when that cannot even be started.
  virtual Status restart(const std::filesystem::path& program) = 0;
};

// The program's own steps around a restart, on the main thread: before it (the exit
// steps), and after one that could not start the new program (the program goes on).
struct RestartSteps {
  std::function<void()> before;
  std::function<void()> after_failure;
};

// The updater's face on this desktop: the event and the dialogs go to the main thread,
// the restart replaces the process image there.
class DesktopUpdateUi final : public UpdateUi {
 public:
  DesktopUpdateUi(platform::MainLoop& loop, platform::Desktop& desktop, platform::Dialogs& dialogs,
                  RestartSteps steps)
      : loop_(loop), desktop_(desktop), dialogs_(dialogs), steps_(std::move(steps)) {}

  void emit_status(const std::string& status_json) override;
  void show_dialog(const UpdateDialogTexts& texts, const std::optional<std::string>& parent,
                   std::function<void(bool)> answer) override;
  Status restart(const std::filesystem::path& program) override;

 private:
  platform::MainLoop& loop_;
  platform::Desktop& desktop_;
  platform::Dialogs& dialogs_;
  const RestartSteps steps_;
};

}  // namespace varnisk::update
