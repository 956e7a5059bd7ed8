#pragma once
// The desktop seams the App builds for the tray, the page commands and the updater.
#include "commands/account_switcher.h"
#include "office/file_actions.h"
#include "shell/program_places.h"
#include "update/update_ui.h"

namespace varnisk::app {

struct DesktopSeams {
  shell::DesktopPlaces places;
  office::FileActionsControl files;
  commands::AccountSwitcher accounts;
  update::DesktopUpdateUi update_ui;
};

}  // namespace varnisk::app
