/*
 * Puts the updater together from the install on disk, the running version and the state's data
 * folder, then offers it to pages as commands and returns it to the caller.
 */
#include "app/update_wiring.h"

#include "commands/update_commands.h"
#include "core/machine.h"

namespace varnisk::app {

std::shared_ptr<update::Updater> install_updates(UpdateWiring wiring) {
  update::UpdateSettings settings;
  settings.public_key = wiring.config.updater_pubkey;
  settings.install = update::locate_install(update::running_executable());
  // The bundle type comes from the located install, so locate_install has to run first.
  settings.platform = {"linux", core::machine_arch(), wiring.config.version, settings.install.bundle_type};
  settings.download_dir = wiring.state.data_dir / "update";
  update::UpdateServices services{wiring.loop, wiring.ui, &wiring.notices, wiring.runtime, &wiring.tray};
  auto updater = update::Updater::create(wiring.state, std::move(settings), std::move(services));
  commands::register_update_commands(wiring.dispatcher, updater);
  return updater;
}

}  // namespace varnisk::app
