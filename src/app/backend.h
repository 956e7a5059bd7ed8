#pragma once
// Picks the desktop backend when a display is there, else the headless one.
#include <memory>

#include <string>
#include <string_view>
#include <vector>

#include "state/paths.h"
#include "platform/autostart.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/file_chooser.h"
#include "platform/file_manager.h"
#include "platform/global_shortcut.h"
#include "platform/input_injector.h"
#include "platform/local_pages.h"
#include "platform/main_loop.h"
#include "platform/opener.h"
#include "platform/window_placement.h"
#include "platform/idle_time.h"
#include "platform/tray.h"
#include "platform/window_icons.h"

namespace varnisk::app {

// The web views' data and cache folders in the data folder (the desktop backend's).
inline constexpr std::string_view kWebViewDataFolder = "webview";
inline constexpr std::string_view kWebViewCacheFolder = "webview-cache";

struct Backend {
  std::unique_ptr<platform::MainLoop> loop;
  std::shared_ptr<void> owner;  // keeps the desktop and the services beside it alive
  platform::Desktop* desktop = nullptr;
  platform::Opener* opener = nullptr;
  platform::Dialogs* dialogs = nullptr;
  platform::GlobalShortcuts* shortcuts = nullptr;
  std::shared_ptr<platform::WindowPlacement> placement;
  platform::InputInjection injection;
  // The smaller desktop services; the headless backend leaves them out (the App's twins stand in).
  std::unique_ptr<platform::Tray> tray;
  std::unique_ptr<platform::IdleTime> idle;
  std::unique_ptr<platform::FileManager> files;
  std::unique_ptr<platform::WindowIcons> icons;
  std::unique_ptr<platform::FileChooser> file_chooser;
  std::unique_ptr<platform::Autostart> autostart;  // set by the caller, which knows the folders
  bool graphical = false;
};

// `page_scripts` go into every page (the page API); the web views keep their
// data under the data folder.
Backend make_backend(platform::PageSource pages, std::vector<std::string> page_scripts, const state::AppPaths& paths);

// For the instance that holds the profile's lock, before any session: gives back at the display
// what remote-control input of a killed program left (its record in the channel folder of the
// profile's instance before, `left_channel_folders`, or in this one's `channel_folder`), and has
// this program's injectors keep their own record in `channel_folder` (none when it is empty).
void take_over_held_input(Backend& backend, const std::string& channel_folder,
                          const std::vector<std::string>& left_channel_folders);

}  // namespace varnisk::app
