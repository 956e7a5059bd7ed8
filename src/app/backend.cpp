/*
 * Builds the set of platform services the program runs on. make_backend tries the display first
 * and drops to the headless set when none opens or the build has no desktop support; both paths go
 * through wire, which ties the bare service pointers to one shared owner. take_over_held_input is
 * a later step on the finished Backend, because it needs the channel folders and may replace the
 * injection chosen here.
 */
#include "app/backend.h"

#include "platform/headless/headless_desktop.h"
#include "platform/linux/held_input_record.h"
#include "platform/headless/headless_dialogs.h"
#include "platform/headless/headless_main_loop.h"
#include "platform/headless/headless_opener.h"
#include "platform/headless/headless_shortcuts.h"
#include "platform/headless/headless_window_placement.h"

#ifdef VARNISK_HAVE_DESKTOP
#include "platform/dbus/dbus_file_manager.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/gtk_dialogs.h"
#include "platform/gtk/gtk_display.h"
#include "platform/gtk/gtk_file_chooser.h"
#include "platform/gtk/gtk_global_shortcuts.h"
#include "platform/gtk/gtk_idle_time.h"
#include "platform/gtk/gtk_main_loop.h"
#include "platform/gtk/gtk_opener.h"
#include "platform/gtk/gtk_windows_extra.h"
#include "platform/gtk/xtest_injector.h"
#include "platform/window_state.h"
#include "platform/gtk/gtk_tray.h"
#include "platform/gtk/gtk_window_icons.h"
#include "state/paths.h"
#include "state/state.h"
#endif

namespace varnisk::app {
namespace {

// Each backend's desktop and the services beside it, kept alive together by Backend::owner.
#ifdef VARNISK_HAVE_DESKTOP
struct GtkServices {
  // `desktop` must stay declared before `dialogs`: members are built in declaration order and
  // dialogs takes the desktop in its constructor. The desktop is also given the loop, which
  // therefore has to be alive when this is built.
  GtkServices(platform::MainLoop& loop, platform::PageSource pages, const platform::gtk::GtkDesktopOptions& options)
      : desktop(loop, std::move(pages), options), dialogs(desktop, std::string(state::kDefaultBrandTitle)) {}
  platform::gtk::GtkDesktop desktop;
  platform::gtk::GtkOpener opener;
  platform::gtk::GtkDialogs dialogs;  // finds its parent windows through the desktop
  platform::gtk::GtkGlobalShortcuts shortcuts;
};
#endif

struct HeadlessServices {
  platform::headless::HeadlessDesktop desktop;
  platform::headless::HeadlessOpener opener;
  platform::headless::HeadlessDialogs dialogs;
  platform::headless::HeadlessShortcuts shortcuts;
};

// Works for any services struct with members named desktop, opener, dialogs and shortcuts. The
// concrete type is lost in Backend::owner, but a shared_ptr<void> made from a shared_ptr<S> still
// destroys an S.
template <typename S>
Backend wire(std::unique_ptr<platform::MainLoop> loop, std::shared_ptr<S> services, bool graphical) {
  Backend backend;
  backend.loop = std::move(loop);
  backend.desktop = &services->desktop;
  backend.opener = &services->opener;
  backend.dialogs = &services->dialogs;
  backend.shortcuts = &services->shortcuts;
  // Comes after the four addresses are taken, since the move leaves `services` null. The objects
  // themselves do not move, so the pointers stay good for as long as the owner lives.
  backend.owner = std::move(services);
  backend.graphical = graphical;
  return backend;
}

}  // namespace

Backend make_backend(platform::PageSource pages, std::vector<std::string> page_scripts, const state::AppPaths& paths) {
#ifdef VARNISK_HAVE_DESKTOP
  // Before GTK starts: the windows' class names the installed desktop entry.
  platform::gtk::set_program_identity(std::string(state::kAppIdentifier), std::string(state::kDefaultBrandTitle));
  // `pages` and `page_scripts` are moved from only inside this branch, so a display that does not
  // open leaves nothing half used for the headless path below.
  if (platform::gtk::open_display()) {
    auto loop = std::make_unique<platform::gtk::GtkMainLoop>();
    platform::gtk::GtkDesktopOptions options;
    options.data_dir = (paths.data_dir / kWebViewDataFolder).string();
    options.cache_dir = (paths.data_dir / kWebViewCacheFolder).string();
    options.downloads_in_progress = (paths.data_dir / kDownloadsInProgressFolder).string();
    options.page_scripts = std::move(page_scripts);
    options.window_state_file = (paths.config_dir / std::string(platform::kWindowStateFile)).string();
    // The services get a reference to the loop object, not to the unique_ptr, so moving `loop`
    // into the Backend does not disturb it. Backend declares loop before owner, so on destruction
    // the owner lets go of the services first.
    auto services = std::make_shared<GtkServices>(*loop, std::move(pages), options);
    // Made before wire takes `services`; afterwards there would be no desktop to reach through it.
    auto placement = std::make_shared<platform::gtk::GtkWindowPlacement>(services->desktop);
    Backend backend = wire(std::move(loop), std::move(services), true);
    backend.placement = std::move(placement);
    backend.injection = platform::gtk::xtest_input_injection();
    backend.tray = std::make_unique<platform::gtk::GtkTray>();
    backend.idle = std::make_unique<platform::gtk::X11IdleTime>();
    backend.files = platform::make_dbus_file_manager();
    backend.icons = std::make_unique<platform::gtk::GtkWindowIcons>();
    backend.file_chooser = std::make_unique<platform::gtk::NativeFileChooser>();
    return backend;
  }
#else
  (void)paths;
  (void)page_scripts;
#endif
  (void)pages;
  // tray, idle, files, icons and file_chooser stay null on this path, so code that uses them has
  // to go through with_twins or check first.
  auto services = std::make_shared<HeadlessServices>();
  auto placement = std::make_shared<platform::headless::HeadlessWindowPlacement>(services->desktop);
  Backend backend = wire(std::make_unique<platform::headless::HeadlessMainLoop>(), std::move(services), false);
  backend.placement = std::move(placement);
  // Without a display there is nothing to inject into.
  backend.injection.reason = "no display";
  return backend;
}

void take_over_held_input(Backend& backend, const std::string& channel_folder,
                          const std::vector<std::string>& left_channel_folders) {
#ifdef VARNISK_HAVE_DESKTOP
  if (!backend.graphical || !backend.injection.supported) return;
  const auto record_in = [](const std::string& folder) { return folder + "/" + std::string(platform::kHeldInputFile); };
  // Earlier records are handled even when this instance has no channel folder, which is why the
  // empty check comes after the loop.
  for (const auto& left : left_channel_folders) platform::gtk::give_back_left_input(record_in(left));
  if (channel_folder.empty()) return;
  platform::gtk::give_back_left_input(record_in(channel_folder));
  // Replaces the injection from make_backend, which kept no record. It follows the give-back of
  // the same file, so what the killed program left is dealt with before new injectors write there.
  backend.injection = platform::gtk::xtest_input_injection({.record = record_in(channel_folder)});
#else
  (void)backend;
  (void)channel_folder;
  (void)left_channel_folders;
#endif
}

}  // namespace varnisk::app
