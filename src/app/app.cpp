/*
 * Builds the program's long-lived services, connects them to one another and to the desktop, and
 * takes them down again. The constructor creates the shared state first, then the session, meeting
 * and window objects that refer to it, and last registers their commands with one dispatcher.
 * install_handlers then lets desktop events, page commands and the global shortcut reach these
 * objects, while setup_app brings up the tray, the session and the first window. A later start of
 * the program is handed to handle_second_instance, which routes its link and files into the
 * running objects. Shutdown goes through end_work, which must come before the runtime stops.
 */
#include "app/app.h"

#include "app/desktop_seams.h"
#include "app/desktop_twins.h"
#include "commands/command_gate.h"
#include "commands/meeting_commands.h"
#include "commands/notify_commands.h"
#include "commands/office_commands.h"
#include "commands/secure_browser_commands.h"
#include "core/log.h"
#include "core/url.h"
#include "notify/desktop_toast_backend.h"
#include "notify/toast_activation.h"
#include "shell/app_links.h"
#include "shell/brand.h"
#include "shell/office_files.h"
#include "platform/linux/clock_jump_watcher.h"
#include "state/environment.h"
#include "shell/shell_windows.h"
#include "shell/start_at_login.h"
#include "state/policy.h"
#include "state/texts.h"
#include "state/ui_language.h"

namespace varnisk::app {
namespace {

constexpr std::string_view kApp = "varnisk::app";

}  // namespace

// Members are initialised in the order the class declares them, whatever the order here, and many
// take references to earlier ones. meeting_services() already reads services_, state_, paths_ and
// runtime_, so these must be declared before meetings_.
App::App(AppServices services, config::AppContext context, std::unique_ptr<config::CapabilityStore> capabilities,
         state::AppPaths paths, std::unique_ptr<state::State> state)
    : twins_(std::make_unique<DesktopTwins>()),
      services_(with_twins(services, *twins_)),
      context_(std::move(context)),
      capabilities_(std::move(capabilities)),
      paths_(std::move(paths)),
      state_(std::move(state)),
      notices_(*state_),
      autostart_(*services_.autostart),
      brand_logos_(state_->data_dir),
      token_lookups_(*state_, runtime_),
      connections_(*state_, notices_),
      sync_(std::make_shared<sync::SyncContext>(core::system_clock())),
      account_sync_(std::make_shared<sync::AccountSync>(*state_, *sync_)),
      tray_(std::make_shared<tray::TrayController>(*state_, *services_.tray, services_.loop)),
      sessions_(std::make_unique<session::SessionControl>(*state_, session::state_client_factory(*state_),
                                                          *account_sync_, *tray_, connections_)),
      dispatcher_(runtime_),
      meetings_(std::make_unique<meetings::Meetings>(meeting_services())),
      shell_(std::make_unique<shell::AppShell>(*state_, services.desktop, services.opener, services.dialogs, notices_,
                                               *meetings_, services.loop, *sessions_)),
      event_shell_(std::make_shared<shell::EventShell>(shell::EventShellParts{
          *state_, services.loop, services.desktop, *shell_, runtime_, *sessions_, *meetings_, *tray_,
          services.launcher})),
      main_window_(std::make_unique<shell::MainWindowControl>(*shell_, services.desktop, services.loop, *state_,
                                                              notices_, *event_shell_)) {
  // Before any window: the program's own pages speak the language of its other texts.
  services_.desktop.set_pages_language(std::string(state::ui_language_code(state_->ui_language)));
  // The watcher has to exist before the next line, since event_services() copies the pointer into
  // the connections' services.
  clock_jumps_ = platform::make_clock_jump_watcher();
  connections_.set_services(event_services());
  office_files_ = std::make_unique<office::OfficeFilesControl>(services_.loop, office_opener());
  // Must run before accounts_ is built: the account context dereferences secure_browser_, just as
  // it does office_files_ from the line above.
  install_secure_browser();
  accounts_ = std::make_shared<commands::AccountContext>(
      commands::AccountContext{*state_, *sessions_, runtime_, *main_window_, *account_sync_, *tray_, *office_files_,
                               *secure_browser_, notices_, *capabilities_, autostart_, *device_name_,
                               token_lookups_, brand_logos_,
                               context_.config.version, "", {}, {}});
  accounts_->managed_path = state::managed_config_path(state::process_environment());
  commands::register_account_commands(dispatcher_, accounts_);
  commands::register_notify_commands(dispatcher_, notices_, action_deps(), *event_shell_);
  commands::register_office_commands(dispatcher_, local_copy_deps());
  install_sync();
  register_desktop_commands();
  install_updater();
  connect_tray();
  commands::register_meeting_commands(dispatcher_, *meetings_, *event_shell_);
}

// Called from the constructor's initialiser list, so it may use only members that are initialised
// before meetings_. The runtime is passed by address and has to outlive the meetings.
meetings::MeetingServices App::meeting_services() {
  return {services_.loop,      services_.desktop,
          services_.dialogs,   services_.shortcuts,
          services_.placement, services_.injection,
          core::system_clock(), state_->ui_language,
          paths_.config_dir,   &runtime_};
}

// Handlers are detached first, so no desktop event can start new work during the teardown. After
// an earlier stop(), end_work() returns at once and only the runtime's own stop is left to do.
App::~App() {
  // The desktop outlives the program's objects: nothing it calls may point into them.
  services_.desktop.set_window_event_handler(nullptr);
  services_.desktop.set_command_handler(nullptr);
  services_.shortcuts.set_handler(nullptr);
  end_work();
  runtime_.stop();
}

// The shutdown with a time limit: work is ended first, then the runtime gets at most the grace
// period, and its answer is passed on to the caller.
bool App::stop(std::chrono::milliseconds grace) {
  end_work();
  return runtime_.stop_within(grace);
}

// Both stop() and the destructor come here, and the flag lets the steps run only once. The session
// and sync stop first, then the pacer, the timers and the updater, all while the runtime is still
// running.
void App::end_work() {
  if (work_ended_) return;
  work_ended_ = true;
  stop_session_and_sync();
  sync_->pacer.cancel();
  sync_timers_->close();  // the timers must go before the runtime they wait on
  updater_->stop();
}

// One event shell fills three roles here: surfaces, indicators and pages. The shared pointers keep
// it, the tray and the sync alive for as long as the connections hold these services.
session::EventConnectionServices App::event_services() {
  session::EventConnectionServices services;
  services.runtime = &runtime_;
  services.surfaces = event_shell_;
  services.indicators = event_shell_;
  services.tray = tray_;
  services.pages = event_shell_;
  services.sync = account_sync_;
  services.clock_jumps = clock_jumps_;
  return services;
}

notify::ActionDeps App::action_deps() {
  // The toasts' server tasks go to the blocking pool, snoozes to the timers; a stopping runtime drops them.
  return {*state_, notices_, *sessions_, event_shell_, runtime_};
}

// The two download hooks capture this and look up shell_ when they are called, so a download in
// the secure browser is handled by the same shell code as the program's own. The command
// registration needs the finished service, hence the order.
void App::install_secure_browser() {
  securebrowser::SecureBrowserDeps deps{
      .state = *state_,
      .desktop = services_.desktop,
      .runtime = runtime_,
      .main_loop = services_.loop,
  };
  deps.download_requested = [this](const std::string& source, const std::string& proposed) {
    return shell_->on_app_download_requested(source, proposed);
  };
  deps.download_finished = [this](const std::optional<std::string>& path, bool ok) {
    shell_->on_app_download_finished(path, ok);
  };
  secure_browser_ = std::make_shared<securebrowser::SecureBrowserService>(std::move(deps));
  commands::register_secure_browser_commands(dispatcher_, *state_, secure_browser_);
}

void App::install_notifier(std::shared_ptr<platform::DesktopNotifications> service) {
  // Activations arrive on the service's thread; their work belongs to the main thread.
  auto on_activated = [this](const std::string& key, const notify::ToastActivation& activation) {
    // key and activation are captured by value, because the references end with the callback while
    // the posted task runs later. The action's dependencies are also gathered only then, on the
    // main thread.
    services_.loop.post([this, key, activation] {
      notify::handle_notification_action(action_deps(), *event_shell_, key, activation);
    });
  };
  auto backend = std::make_shared<notify::DesktopToastBackend>(std::move(service), on_activated);
  notices_.notifier.set(std::make_shared<notify::Notifier>(backend, core::system_clock()));
}

// Fails only when the toggle shortcut cannot be parsed as an accelerator. A shortcut that parses
// but cannot be registered, for example because another program holds it, is logged, and the start
// goes on without it.
Status App::install_handlers() {
  services_.desktop.set_command_handler(commands::make_command_gate(*capabilities_, dispatcher_, *state_));
  services_.desktop.set_window_event_handler(
      [this](const platform::WindowEvent& event) {
        // The secure browser sees each window event first, but its view of it is not asked for:
        // the shell's return value alone goes back to the desktop.
        secure_browser_->on_window_event(event);
        return shell_->on_window_event(event);
      });
  services_.shortcuts.set_handler([this](const std::string& accelerator, platform::ShortcutState state) {
    shell_->on_global_shortcut(accelerator, state);
  });
  const std::string toggle(shell::kToggleShortcut);
  if (!platform::accelerator_to_x11(toggle)) return fail("kısayol");
  if (auto bound = services_.shortcuts.register_shortcut(toggle, platform::ShortcutMatch::Exact); !bound) {
    core::log_warn(kApp, "genel kısayol kaydedilemedi: " + bound.error());
  }
  return {};
}

// The order matters: the server's capability is added before a window can load its page, and the
// session is resumed before session_running() is asked below. A failed tray or window ends the
// setup with that error; the refresh loop and the updater start only after both.
Status App::setup_app(const LaunchOptions& options) {
  setup_desktop();
  if (auto created = tray_->create(default_icon_); !created) return fail(created.error());
  const auto server = state::server_base_url(*state_);
  if (server) config::hub_window_capability(*capabilities_, *server);
  apply_brand();
  const std::string start_page = shell::main_start_page(server);
  sessions_->resume_active_session();
  // The settings view tells which accounts hold a token without asking the keyring itself.
  token_lookups_.learn(session::account_servers(*state_));

  const std::string main(shell::kMainLabel);
  // The window is left out only when all three hold: a hidden start, the memory saver in effect
  // and a running session. A hidden start without a session still builds it, with the last
  // argument false; a normal start builds and shows it.
  if (!(options.hidden && state::memory_saver_effective(*state_) && session_running())) {
    // A hidden start builds the window hidden: it never shows, not even for a moment.
    if (auto built = shell_->build_app_window(main, start_page, !options.hidden); !built) return fail(built.error());
  }
  if (options.link) shell_->route_app_link(*options.link);
  if (!options.files.empty()) open_office_files(options.files);
  tray_->start_refresh_loop();
  updater_->start();
  return {};
}

// A link and files are handled independently, so one start can bring both. Without files the main
// window is shown, even when a link was routed: a start with no arguments just brings the window
// up.
void App::handle_second_instance(const platform::SecondStart& start) {
  // Relative paths are the second start's own, typed in its working folder.
  auto files = shell::collect_office_files(start.args, start.cwd);
  core::log_info(kApp, "ikinci başlatma: " + std::to_string(start.args.size()) + " argüman, " +
                           std::to_string(files.size()) + " dosya");
  if (auto link = shell::launch_link(start.args, context_.config.deep_link_schemes)) shell_->route_app_link(*link);
  if (!files.empty()) {
    open_office_files(std::move(files));
  } else {
    shell_->show_main_window();
  }
}

void App::open_office_files(std::vector<std::string> files) { office::open_office_files(office_opener(), std::move(files)); }

office::OfficeServices App::office_services() {
  return office::OfficeServices{*state_, notices_, *main_window_};
}

// Built afresh for each use. It reads the shell's records, so shell_ must exist before the first
// call, which the constructor makes for office_files_. The callback lets the opener show the main
// window without knowing the shell.
office::OfficeOpenerDeps App::office_opener() {
  return office::OfficeOpenerDeps{office_services(), shell_->records().pending_office_files, *sessions_,
                                  [this] { shell_->show_main_window(); }, runtime_};
}

office::LocalCopyDeps App::local_copy_deps() {
  return {office_services(), *sessions_, *main_window_, services_.loop, *services_.file_chooser, runtime_};
}

// The session stops before the account sync does.
void App::stop_session_and_sync() {
  sessions_->stop_account_session();
  account_sync_->stop();
  core::log_info(kApp, "çıkılıyor");
}

}  // namespace varnisk::app
