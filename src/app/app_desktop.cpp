// The App's desktop wiring: the tray, the brand, start at sign-in and the small
// shell commands the pages call.
#include <span>

#include "app/app.h"
#include "app/desktop_seams.h"
#include "commands/brand_commands.h"
#include "commands/prefs_commands.h"
#include "commands/shell_commands.h"
#include "core/log.h"
#include "shell/brand.h"
#include "shell/start_at_login.h"

namespace varnisk::app {
namespace {

constexpr std::string_view kProgramIcon = "/brand-icon.png";

constexpr std::string_view kApp = "varnisk::app";

}  // namespace

// The shell commands below, install_updater and connect_tray all dereference desktop_seams_, so
// this runs before both of them; install_updater in turn comes before connect_tray, which needs
// updater_. The two restart callbacks capture `this`, so they must not be called once the App is
// gone.
void App::register_desktop_commands() {
  desktop_seams_ = std::make_unique<DesktopSeams>(DesktopSeams{
      shell::DesktopPlaces(*services_.files, services_.desktop, *state_),
      office::FileActionsControl(*state_, *services_.file_chooser, office_opener(), local_copy_deps()),
      commands::AccountSwitcher(*accounts_, runtime_),
      update::DesktopUpdateUi(services_.loop, services_.desktop, services_.dialogs,
                              {[this] { prepare_restart(); }, [this] { resume_after_failed_restart(); }})});

  auto brand = std::make_shared<commands::BrandContext>(
      commands::BrandContext{*state_, notices_, *event_shell_, *tray_});
  commands::register_brand_commands(dispatcher_, std::move(brand));

  auto prefs = std::make_shared<commands::PrefsContext>(
      commands::PrefsContext{*state_, sessions_->slot(), autostart_, *account_sync_});
  commands::register_prefs_commands(dispatcher_, std::move(prefs));

  auto shell_context = std::make_shared<commands::ShellCommandContext>(commands::ShellCommandContext{
      *state_, notices_, *event_shell_, shell_->records(), *shell_, desktop_seams_->places, desktop_seams_->files,
      *services_.idle});
  commands::register_shell_commands(dispatcher_, std::move(shell_context));
}

void App::connect_tray() {
  tray_->connect({*main_window_, *shell_, desktop_seams_->places, autostart_, *account_sync_,
                  desktop_seams_->files, desktop_seams_->accounts, *updater_,
                  *sessions_,
                  // The session's stop and the sync record announce their changes; the rest of what the
                  // items show changes only where the tray is relabelled or rebuilt at once.
                  true});
}

void App::install_updater() {
  updater_ = install_updates({*state_, services_.loop, desktop_seams_->update_ui, runtime_, dispatcher_,
                               context_.config, notices_, *tray_});
}

void App::prepare_restart() {
  stop_session_and_sync();
  // Only the icon goes: the controller object stays in tray_, and resume_after_failed_restart
  // calls create on it again.
  tray_->remove();
}

void App::resume_after_failed_restart() {
  // A failed create goes to log_failure and does not return early, so the brand and the session
  // come back even when the tray icon does not. The icon starts as default_icon_, hence
  // apply_brand follows it.
  core::log_failure(kApp, tray_->create(default_icon_), "tepsi simgesi");
  apply_brand();
  sessions_->resume_active_session();
}

void App::setup_desktop() {
  // A missing page entry or a PNG that does not decode leaves default_icon_ empty;
  // set_default_icon is then skipped, while the event shell still gets the icon service and the
  // autostart policy is still applied.
  if (const auto png = context_.pages.lookup(kProgramIcon)) {
    // The span only views the bytes of `png`, so decoding has to finish inside this block.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(png->data());
    if (auto decoded = core::decode_png(std::span(bytes, png->size()))) default_icon_ = std::move(*decoded);
  }
  if (default_icon_) services_.icons->set_default_icon(*default_icon_);
  event_shell_->set_window_icons(services_.icons);
  shell::apply_autostart_policy(*services_.autostart, state_->managed);
}

void App::apply_brand() { main_window_->apply_brand(); }

}  // namespace varnisk::app
