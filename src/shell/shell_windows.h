#pragma once
// The small windows and pages the tray and the account commands open: the
// about window, and a local page in the main window (the connect page for
// another account, the splash page after a switch).
#include <string>

#include "platform/desktop.h"
#include "shell/app_shell.h"
#include "state/state.h"

namespace varnisk::shell {

inline constexpr std::string_view kAboutLabel = "about";
inline constexpr int kAboutWidth = 420;
inline constexpr int kAboutHeight = 460;
// As low as a small screen's window manager may need: the page keeps its buttons and the
// update result in view at any height from here up, its facts scrolling inside their list.
inline constexpr int kAboutMinHeight = 320;

// Shows and focuses "about" when it is open, else builds it on "about.html"
// titled "{about} — {brand}"; failures are ignored.
void open_about_window(platform::Desktop& desktop, const state::State& state);

// Loads the local `page` ("index.html?add=1", "splash.html") into "main" and
// brings it forward, or builds "main" there; failures are ignored.
void show_main_local_page(AppShell& shell, platform::Desktop& desktop, state::State& state, const std::string& page);

}  // namespace varnisk::shell
