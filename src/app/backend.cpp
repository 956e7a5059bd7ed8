#include "app/backend.h"

#include "platform/headless/headless_desktop.h"
#include "platform/headless/headless_main_loop.h"

#ifdef VARNISK_HAVE_DESKTOP
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/gtk_display.h"
#include "platform/gtk/gtk_main_loop.h"
#endif

namespace varnisk::app {
namespace {

template <typename D>
Backend wire(std::unique_ptr<platform::MainLoop> loop, std::shared_ptr<D> desktop, bool graphical) {
  Backend backend;
  backend.loop = std::move(loop);
  backend.desktop = desktop.get();
  backend.opener = desktop.get();
  backend.dialogs = desktop.get();
  backend.shortcuts = desktop.get();
  backend.owner = std::move(desktop);
  backend.graphical = graphical;
  return backend;
}

}  // namespace

Backend make_backend(platform::PageSource pages, std::vector<std::string> page_scripts, const state::AppPaths& paths) {
#ifdef VARNISK_HAVE_DESKTOP
  if (platform::gtk::open_display()) {
    auto loop = std::make_unique<platform::gtk::GtkMainLoop>();
    platform::gtk::GtkDesktopOptions options;
    options.data_dir = (paths.data_dir / "webview").string();
    options.cache_dir = (paths.data_dir / "webview-cache").string();
    options.page_scripts = std::move(page_scripts);
    auto desktop = std::make_shared<platform::gtk::GtkDesktop>(*loop, std::move(pages), options);
    return wire(std::move(loop), std::move(desktop), true);
  }
#else
  (void)paths;
  (void)page_scripts;
#endif
  (void)pages;
  return wire(std::make_unique<platform::headless::HeadlessMainLoop>(),
              std::make_shared<platform::headless::HeadlessDesktop>(), false);
}

}  // namespace varnisk::app
