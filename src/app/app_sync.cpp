// The App's sync wiring: the manager's context on the program's runtime and clock,
// the inotify watcher and the sync page commands.
#include "app/app.h"
#include "commands/sync_commands.h"
#include "platform/linux/inotify_watcher.h"

namespace varnisk::app {

void App::install_sync() {
  sync_timers_ = std::make_shared<sync::RuntimeLoopTimers>(runtime_, core::system_clock());
  sync_->timers = sync_timers_;
  sync_->watcher = platform::make_inotify_watcher();
  sync_->device_name = device_name_;
  sync_->notices = &notices_;
  sync_->tray = tray_.get();
  commands::register_sync_commands(
      dispatcher_, std::make_shared<commands::SyncCommandContext>(commands::SyncCommandContext{
                       *state_, *account_sync_, core::system_clock(), *services_.files, *tray_, {}}));
}

}  // namespace varnisk::app
