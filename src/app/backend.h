#pragma once
// Picks the desktop backend when a display is there, else the headless one.
#include <memory>

#include <string>
#include <vector>

#include "state/paths.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/global_shortcut.h"
#include "platform/input_injector.h"
#include "platform/local_pages.h"
#include "platform/main_loop.h"
#include "platform/opener.h"
#include "platform/window_placement.h"

namespace varnisk::app {

struct Backend {
  std::unique_ptr<platform::MainLoop> loop;
  std::shared_ptr<void> owner;  // keeps the desktop object alive
  platform::Desktop* desktop = nullptr;
  platform::Opener* opener = nullptr;
  platform::Dialogs* dialogs = nullptr;
  platform::GlobalShortcuts* shortcuts = nullptr;
  std::shared_ptr<platform::WindowPlacement> placement;
  platform::InputInjection injection;
  bool graphical = false;
};

// `page_scripts` go into every page (the page API); the web views keep their
// data under the data folder.
Backend make_backend(platform::PageSource pages, std::vector<std::string> page_scripts, const state::AppPaths& paths);

}  // namespace varnisk::app
