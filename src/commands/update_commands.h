#pragma once
// The page commands of self-update: check_update and install_update.
#include <memory>

#include "commands/dispatcher.h"
#include "update/updater.h"

namespace varnisk::commands {

// check_update: null when up to date, {"version", "notes"} when an update is available,
// else rejected with "managed", "busy" or the failure's name; its dialog belongs to the
// calling window. install_update: installs without a dialog; on success the program
// restarts, otherwise the call is rejected with "busy", "no update" or the failure's name.
void register_update_commands(Dispatcher& dispatcher, std::shared_ptr<update::Updater> updater);

}  // namespace varnisk::commands
