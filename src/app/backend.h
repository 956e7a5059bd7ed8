#pragma once
// Picks the desktop backend when a display is there, else the headless one.
#include <memory>

#include "app/app_folders.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/global_shortcut.h"
#include "platform/local_pages.h"
#include "platform/main_loop.h"
#include "platform/opener.h"

namespace varnisk::app {

struct Backend {
  std::unique_ptr<platform::MainLoop> loop;
  std::shared_ptr<void> owner;  // keeps the desktop object alive
  platform::Desktop* desktop = nullptr;
  platform::Opener* opener = nullptr;
  platform::Dialogs* dialogs = nullptr;
  platform::GlobalShortcuts* shortcuts = nullptr;
  bool graphical = false;
};

Backend make_backend(platform::PageSource pages, const AppFolders& folders);

}  // namespace varnisk::app
