#pragma once
// Self-update wired to the running program: tasks on the runtime's blocking pool,
// timers on the main loop, the about window's "varnisk://update" event, native
// dialogs and the restart on the main thread, the page commands.
#include <functional>
#include <memory>

#include "commands/dispatcher.h"
#include "config/app_config.h"
#include "core/async_runtime.h"
#include "notify/notices.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/main_loop.h"
#include "state/state.h"
#include "update/updater.h"

namespace varnisk::app {

struct UpdateWiring {
  state::State& state;
  platform::MainLoop& loop;
  platform::Desktop& desktop;
  platform::Dialogs& dialogs;
  core::AsyncRuntime& runtime;
  commands::Dispatcher& dispatcher;
  const config::AppConfig& config;
  notify::Notices& notices;
  // On the main thread before the restart (the exit steps), and after a restart that
  // could not start the new program (the program goes on).
  std::function<void()> before_restart;
  std::function<void()> after_failed_restart;
};

// The updater of this install, with check_update and install_update registered.
std::shared_ptr<update::Updater> install_updates(UpdateWiring wiring);

}  // namespace varnisk::app
