#pragma once
// Self-update wired to the running program: tasks on the runtime's blocking pool,
// timers on the main loop, the updater's face on the desktop, the page commands.
#include <memory>

#include "commands/dispatcher.h"
#include "config/app_config.h"
#include "core/async_runtime.h"
#include "notify/notices.h"
#include "platform/main_loop.h"
#include "state/state.h"
#include "state/tray_refresh.h"
#include "update/update_ui.h"
#include "update/updater.h"

namespace varnisk::app {

struct UpdateWiring {
  state::State& state;
  platform::MainLoop& loop;
  update::UpdateUi& ui;
  core::AsyncRuntime& runtime;
  commands::Dispatcher& dispatcher;
  const config::AppConfig& config;
  notify::Notices& notices;
  state::TrayRefresh& tray;  // shows the two update items
};

// The updater of this install, with check_update and install_update registered.
std::shared_ptr<update::Updater> install_updates(UpdateWiring wiring);

}  // namespace varnisk::app
