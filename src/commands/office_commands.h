#pragma once
// The page commands of windows, links and local files: open_window,
// open_external, close_window, pick_and_open_file, set_office_folder,
// save_local_copy and pick_folder.
#include <functional>
#include <string_view>

#include "commands/dispatcher.h"
#include "office/local_copy.h"
#include "shell/app_shell.h"

namespace varnisk::commands {

struct OfficeCommandContext {
  shell::AppShell& shell;
  platform::Desktop& desktop;
  // The save flow's reach; its chooser also serves pick_folder.
  office::LocalCopyDeps local_copy;
  // The file dialog over office files, then the chosen files open (main thread).
  std::function<void()> pick_and_open_file;
};

void register_office_commands(Dispatcher& dispatcher, OfficeCommandContext context);

}  // namespace varnisk::commands
