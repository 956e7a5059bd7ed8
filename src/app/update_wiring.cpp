#include "app/update_wiring.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "commands/update_commands.h"
#include "core/log.h"
#include "core/machine.h"
#include "platform/restart.h"

namespace varnisk::app {
namespace {

constexpr const char* kAboutLabel = "about";

update::UpdateHooks hooks_for(const UpdateWiring& w) {
  update::UpdateHooks hooks;
  auto* runtime = &w.runtime;
  auto* loop = &w.loop;
  auto* desktop = &w.desktop;
  auto* dialogs = &w.dialogs;
  // Downloads and checks block on the network: the blocking pool, not a runtime worker.
  hooks.spawn = [runtime](std::function<void()> task) { runtime->spawn_blocking(std::move(task)); };
  hooks.run_after = [loop](std::chrono::milliseconds delay, std::function<void()> task) {
    loop->post_after(delay, std::move(task));
  };
  hooks.emit_status = [loop, desktop](const std::string& json) {
    loop->post([desktop, json] { desktop->emit("varnisk://update", json, kAboutLabel); });
  };
  hooks.show_dialog = [loop, dialogs](const update::UpdateDialogTexts& texts, const std::optional<std::string>& parent,
                                      std::function<void(bool)> answer) {
    platform::MessageBox box{texts.title, texts.message, texts.accept_label, texts.cancel_label, parent, texts.warning};
    loop->post([dialogs, box = std::move(box), answer = std::move(answer)]() mutable {
      dialogs->message(box, std::move(answer));
    });
  };
  hooks.notices = &w.notices;
  hooks.restart = [loop, before = w.before_restart, after = w.after_failed_restart](
                      const std::filesystem::path& program) -> Status {
    if (::access(program.c_str(), X_OK) != 0) return fail(std::string("program çalıştırılamıyor: ") + std::strerror(errno));
    loop->post([program, before, after] {
      if (before) before();
      const std::string error = platform::exec_program(program);
      core::log_error("varnisk::app", "yeniden başlatılamadı: " + error);
      if (after) after();
    });
    return {};
  };
  return hooks;
}

}  // namespace

std::shared_ptr<update::Updater> install_updates(UpdateWiring wiring) {
  update::UpdateSettings settings;
  settings.public_key = wiring.config.updater_pubkey;
  settings.install = update::locate_install(update::running_executable());
  settings.platform = {"linux", core::machine_arch(), wiring.config.version, settings.install.bundle_type};
  settings.download_dir = wiring.state.data_dir / "update";
  auto updater = update::Updater::create(wiring.state, std::move(settings), hooks_for(wiring));
  commands::register_update_commands(wiring.dispatcher, updater);
  return updater;
}

}  // namespace varnisk::app
