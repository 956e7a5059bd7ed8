/*
 * Opens the about window and puts local pages into the main window. Both functions first look for
 * the window by its label, so an open one is reused and a new one is built only when there is
 * none.
 */
#include "shell/shell_windows.h"

#include "core/url.h"
#include "state/texts.h"

namespace varnisk::shell {

void open_about_window(platform::Desktop& desktop, const state::State& state) {
  const std::string label(kAboutLabel);
  if (desktop.has_window(label)) {
    (void)desktop.show(label);
    (void)desktop.focus(label);
    return;
  }
  platform::WindowOptions options;
  options.label = label;
  options.url = core::local_page_url("/about.html");
  options.title =
      std::string(state::localized_text(state.ui_language, "about")) + " \u2014 " + state.brand_title.copy();
  // Width and minimum width are equal, so the window cannot get narrower than it opens, while its
  // height may shrink from 460 to 320.
  options.width = options.min_width = kAboutWidth;
  options.height = kAboutHeight;
  options.min_height = kAboutMinHeight;
  (void)desktop.create_window(options, {});
}

void show_main_local_page(AppShell& shell, platform::Desktop& desktop, state::State& state, const std::string& page) {
  const std::string main(kMainLabel);
  // The web application leaves the main window: its hooks are gone until it reports again.
  state.web_app_ready = false;
  if (desktop.has_window(main)) {
    (void)desktop.navigate(main, core::local_page_url("/" + page));
    shell.show_main_window();
  } else {
    (void)shell.build_app_window(main, page);
  }
}

}  // namespace varnisk::shell
