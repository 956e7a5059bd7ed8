#pragma once
// The page commands of local copies: save_local_copy and pick_folder.
#include "commands/dispatcher.h"
#include "office/local_copy.h"

namespace varnisk::commands {

// `local_copy` is the save flow's reach; its chooser also serves pick_folder.
void register_office_commands(Dispatcher& dispatcher, office::LocalCopyDeps local_copy);

}  // namespace varnisk::commands
