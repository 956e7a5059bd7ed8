// The App's desktop wiring: the tray, the brand, start at sign-in and the small
// shell commands the pages call.
#include <span>

#include "app/app.h"
#include "commands/brand_commands.h"
#include "commands/prefs_commands.h"
#include "commands/shell_commands.h"
#include "core/log.h"
#include "shell/brand.h"
#include "shell/file_picker.h"
#include "shell/reveal.h"
#include "shell/shell_windows.h"
#include "shell/start_at_login.h"

namespace varnisk::app {
namespace {

constexpr std::string_view kProgramIcon = "/brand-icon.png";

void log_failure(const Status& status, std::string_view what) {
  if (!status) core::log_warn("varnisk::app", std::string(what) + ": " + status.error());
}

}  // namespace

tray::TrayInputHooks App::tray_inputs() {
  tray::TrayInputHooks hooks;
  hooks.session_running = [this] { return session_running(); };
  hooks.autostart_enabled = [this] { return shell::autostart_enabled(*services_.autostart); };
  hooks.sync_status = [this] { return tray_sync_view(); };
  // The session's stop and the sync record announce their changes; the rest of what the
  // items show changes only where the tray is relabelled or rebuilt at once.
  hooks.changes_announced = true;
  return hooks;
}

tray::TrayActions App::tray_actions() {
  tray::TrayActions actions;
  actions.show_main_window = [this] { shell_->show_main_window(); };
  actions.route_app_link = [this](const std::string& link) { shell_->route_app_link(link); };
  actions.pick_and_open_file = [this] { pick_and_open_file(); };
  actions.save_local_copy = [this] {
    office::save_drive_node_locally(local_copy_deps(), std::nullopt, [](office::LocalCopyResult saved) {
      if (!saved) core::log_info("varnisk::office", "yerel kopya: " + saved.error());
    });
  };
  actions.navigate_main_window = [this](const std::string& path) { shell_->navigate_main_window(path); };
  actions.start_sync_manager = [this] { start_sync_manager(); };
  actions.reveal_sync_folder = [this] {
    log_failure(shell::reveal_sync_folder(*services_.files, *state_, std::nullopt), "eşitleme klasörü");
  };
  actions.set_autostart = [this](bool enable) { shell::set_autostart(*services_.autostart, enable); };
  actions.add_account = [this] { log_failure(commands::add_account(*accounts_), "hesap ekleme"); };
  actions.check_update = [this] {
    if (updater_) updater_->start_update_check_task(std::nullopt);
  };
  actions.install_update = [this] {
    if (updater_) updater_->start_update_install_task();
  };
  actions.open_about = [this] { shell::open_about_window(services_.desktop, *state_); };
  actions.reveal_log_folder = [this] {
    log_failure(shell::reveal_log_folder(*services_.files, *state_), "günlük klasörü");
  };
  actions.quit = [this] { services_.loop.quit(0); };
  actions.switch_account = [this](const std::string& server) {
    // Switching reads the keyring and may wait on the network: off the main thread.
    runtime_.spawn([this, server] { log_failure(commands::switch_to_account(*accounts_, server), "hesap değişimi"); });
  };
  return actions;
}

void App::register_desktop_commands() {
  auto brand = std::make_shared<commands::BrandContext>(
      commands::BrandContext{*state_, notices_, *event_shell_, *tray_});
  commands::register_brand_commands(dispatcher_, std::move(brand));

  auto prefs = std::make_shared<commands::PrefsContext>(commands::PrefsContext{
      *state_, sessions_->slot(), [this](bool enable) { shell::set_autostart(*services_.autostart, enable); },
      [this] { start_sync_manager(); }});
  commands::register_prefs_commands(dispatcher_, std::move(prefs));

  commands::ShellCommandHooks hooks;
  hooks.open_server_url_window = [this](const std::string& path) { return shell_->open_server_url_window(path); };
  hooks.open_external_url = [this](const std::string& url) { return shell_->open_external_url(url); };
  hooks.close_window = [this](const std::string& label) { return services_.desktop.close(label); };
  hooks.idle_milliseconds = [this] { return services_.idle->idle_milliseconds(); };
  hooks.reveal_log_folder = [this] { return shell::reveal_log_folder(*services_.files, *state_); };
  hooks.pick_and_open_file = [this] { pick_and_open_file(); };
  auto shell_context = std::make_shared<commands::ShellCommandContext>(
      commands::ShellCommandContext{*state_, notices_, *event_shell_, shell_->records(), std::move(hooks)});
  commands::register_shell_commands(dispatcher_, std::move(shell_context));
}

void App::install_updater() {
  updater_ = install_updates({*state_, services_.loop, services_.desktop, services_.dialogs, runtime_, dispatcher_,
                              context_.config, notices_, [this] { prepare_restart(); },
                              [this] { resume_after_failed_restart(); }});
  updater_->set_menu_items([this](const update::UpdateMenuLabels& labels) {
    tray_->set_update_items({labels.check_label, labels.check_enabled, labels.install_label, labels.install_enabled});
  });
}

void App::prepare_restart() {
  on_exit();
  tray_->remove();
}

void App::resume_after_failed_restart() {
  log_failure(tray_->create(default_icon_), "tepsi simgesi");
  apply_brand();
  sessions_->resume_active_session();
}

void App::setup_desktop() {
  if (const auto png = context_.pages.lookup(kProgramIcon)) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(png->data());
    if (auto decoded = core::decode_png(std::span(bytes, png->size()))) default_icon_ = std::move(*decoded);
  }
  if (default_icon_) services_.icons->set_default_icon(*default_icon_);
  event_shell_->set_window_icons(services_.icons);
  event_shell_->set_tray([this](const std::string& text) { tray_->set_tooltip(text); },
                         [this](std::uint32_t count) { tray_->show_unread_mark(count); });
  shell::apply_autostart_policy(*services_.autostart, state_->managed);
}

void App::apply_brand() { main_window_->apply_brand(); }

void App::pick_and_open_file() {
  if (state_->managed.disable_file_open) return;
  shell::pick_and_open_file(*services_.file_chooser, state_->ui_language,
                            [this](std::vector<std::string> files) { open_office_files(std::move(files)); });
}

}  // namespace varnisk::app
