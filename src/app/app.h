#pragma once
// The running program: the backend's services, the shared State, the command
// road (capability tables, dispatcher, account commands, sessions) and the
// shell, with the steps of set-up, second start and exit.
#include <memory>
#include <string>
#include <vector>

#include "app/launch_options.h"
#include "app/update_wiring.h"
#include "commands/account_commands.h"
#include "commands/dispatcher.h"
#include "config/app_config.h"
#include "config/capabilities.h"
#include "core/async_runtime.h"
#include "core/result.h"
#include "core/stop_signal.h"
#include "meetings/meetings.h"
#include "notify/notification_actions.h"
#include "notify/notification_pipeline.h"
#include "office/local_copy.h"
#include "office/office_opener.h"
#include "platform/autostart.h"
#include "platform/clock_jumps.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/file_chooser.h"
#include "platform/file_manager.h"
#include "platform/idle_time.h"
#include "platform/global_shortcut.h"
#include "platform/input_injector.h"
#include "platform/main_loop.h"
#include "platform/notifications.h"
#include "platform/opener.h"
#include "platform/single_instance.h"
#include "securebrowser/secure_browser.h"
#include "platform/window_placement.h"
#include "platform/tray.h"
#include "platform/window_icons.h"
#include "session/event_connection.h"
#include "session/session_control.h"
#include "session/token_presence.h"
#include "shell/app_shell.h"
#include "shell/event_shell.h"
#include "shell/main_window.h"
#include "shell/start_at_login.h"
#include "state/brand_cache.h"
#include "state/device_name.h"
#include "state/paths.h"
#include "state/state.h"
#include "sync/loop/sync_control.h"
#include "sync/loop/sync_manager.h"
#include "tray/tray_controller.h"

namespace varnisk::app {

struct DesktopTwins;
struct DesktopSeams;

struct AppServices {
  platform::MainLoop& loop;
  platform::Desktop& desktop;
  platform::Opener& opener;
  platform::Dialogs& dialogs;
  platform::GlobalShortcuts& shortcuts;
  platform::WindowPlacement& placement;
  platform::InputInjection injection;
  // Left out: a headless twin stands in.
  platform::Tray* tray = nullptr;
  platform::Autostart* autostart = nullptr;
  platform::IdleTime* idle = nullptr;
  platform::FileManager* files = nullptr;
  platform::WindowIcons* icons = nullptr;
  platform::FileChooser* file_chooser = nullptr;
  std::shared_ptr<platform::LauncherCount> launcher = nullptr;  // the dock's unread count; none where no dock listens
};

class App {
 public:
  App(AppServices services, config::AppContext context, std::unique_ptr<config::CapabilityStore> capabilities,
      state::AppPaths paths, std::unique_ptr<state::State> state);
  ~App();

  // Installs the command, window-event and shortcut handlers and registers the
  // window shortcut; fails only when the shortcut text does not parse.
  Status install_handlers();
  // The toast backend over `service` (the desktop's notification service, or the
  // headless recorder); set-up does this before the loop runs.
  void install_notifier(std::shared_ptr<platform::DesktopNotifications> service);
  // The set-up steps after the State exists, up to the main window and the
  // office files of the command line.
  Status setup_app(const LaunchOptions& options);
  void handle_second_instance(const platform::SecondStart& start);
  void open_office_files(std::vector<std::string> files);
  // Main thread, right before a restart replaces the process image: the exit
  // steps, and the tray icon goes with its files (nothing of this process stays
  // behind). After a restart that could not start the new program, the program
  // goes on: the tray comes back and the session resumes.
  void prepare_restart();
  void resume_after_failed_restart();
  // The one way the program's work ends, once the loop is over (and from the destructor): the
  // account session, then its sync, the updater's transfer, and the runtime, waiting for its
  // threads at most `grace`. False when a thread is still inside a call to a server or the
  // keyring: the process must then end without destroying the App, so that the exit never waits
  // on them. A second call only waits for the runtime again.
  bool stop(std::chrono::milliseconds grace);

  shell::AppShell& shell() { return *shell_; }
  sync::SyncContext& sync() { return *sync_; }
  shell::EventShell& event_shell() { return *event_shell_; }
  state::State& state() { return *state_; }
  notify::NotificationCenter& notices() { return notices_; }
  session::SessionControl& sessions() { return *sessions_; }
  config::CapabilityStore& capabilities() { return *capabilities_; }
  update::Updater& updater() { return *updater_; }
  meetings::Meetings& meetings() { return *meetings_; }
  tray::TrayController& tray() { return *tray_; }
  const commands::Dispatcher& dispatcher() const { return dispatcher_; }

 private:
  session::EventConnectionServices event_services();
  meetings::MeetingServices meeting_services();
  notify::ActionDeps action_deps();
  // The sync manager, its commands and the views of its pairs (app_sync.cpp).
  void install_sync();
  // The account session and then its sync stop; what a restart and the exit share.
  void stop_session_and_sync();
  // Everything but the runtime, once.
  void end_work();
  office::OfficeServices office_services();
  office::OfficeOpenerDeps office_opener();
  office::LocalCopyDeps local_copy_deps();
  bool session_running() const { return sessions_->session_running(); }
  bool work_ended_ = false;
  // The secure browser's service and its three commands.
  void install_secure_browser();
  // The tray, the brand, start at sign-in and the small shell commands (app_desktop.cpp).
  void register_desktop_commands();
  void connect_tray();
  // Self-update: the updater, its page commands and the tray's two update items.
  void install_updater();
  void setup_desktop();
  void apply_brand();

  std::unique_ptr<DesktopTwins> twins_;  // before services_, which may point into it
  AppServices services_;
  config::AppContext context_;
  std::unique_ptr<config::CapabilityStore> capabilities_;
  state::AppPaths paths_;
  std::unique_ptr<state::State> state_;
  notify::NotificationCenter notices_;
  core::AsyncRuntime runtime_;
  shell::StartAtLogin autostart_;
  std::shared_ptr<state::ProcessDeviceName> device_name_ = std::make_shared<state::ProcessDeviceName>();
  state::CachedBrandLogos brand_logos_;
  session::TokenLookups token_lookups_;
  session::EventConnectionStarter connections_;
  std::shared_ptr<sync::SyncContext> sync_;
  std::shared_ptr<sync::RuntimeLoopTimers> sync_timers_;
  std::shared_ptr<sync::AccountSync> account_sync_;
  std::shared_ptr<platform::ClockJumps> clock_jumps_;  // lets the event stream sleep between ticks
  std::shared_ptr<tray::TrayController> tray_;
  std::unique_ptr<session::SessionControl> sessions_;
  commands::Dispatcher dispatcher_;
  std::unique_ptr<meetings::Meetings> meetings_;
  std::unique_ptr<shell::AppShell> shell_;
  std::shared_ptr<shell::EventShell> event_shell_;
  std::unique_ptr<shell::MainWindowControl> main_window_;
  std::shared_ptr<securebrowser::SecureBrowserService> secure_browser_;
  std::unique_ptr<office::OfficeFilesControl> office_files_;
  std::shared_ptr<commands::AccountContext> accounts_;  // the account commands' and the tray's
  std::optional<core::RgbaImage> default_icon_;  // the program's own icon, from the page table
  std::shared_ptr<update::Updater> updater_;
  std::unique_ptr<DesktopSeams> desktop_seams_;  // the tray's and the shell commands'
};

}  // namespace varnisk::app
