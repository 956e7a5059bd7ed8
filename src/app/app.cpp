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
#include "net/hub_api_port.h"
#include "notify/desktop_toast_backend.h"
#include "notify/toast_activation.h"
#include "shell/app_links.h"
#include "shell/brand.h"
#include "shell/office_files.h"
#include "platform/credential_store.h"
#include "platform/linux/clock_jump_watcher.h"
#include "state/device_name.h"
#include "state/environment.h"
#include "shell/shell_windows.h"
#include "shell/start_at_login.h"
#include "state/brand_cache.h"
#include "state/policy.h"
#include "state/texts.h"

namespace varnisk::app {
namespace {

constexpr std::string_view kApp = "varnisk::app";

}  // namespace

App::App(AppServices services, config::AppContext context, std::unique_ptr<config::CapabilityStore> capabilities,
         state::AppPaths paths, std::unique_ptr<state::State> state)
    : twins_(std::make_unique<DesktopTwins>()),
      services_(with_twins(services, *twins_)),
      context_(std::move(context)),
      capabilities_(std::move(capabilities)),
      paths_(std::move(paths)),
      state_(std::move(state)),
      notices_(*state_),
      sync_(std::make_shared<sync::SyncContext>(core::system_clock())),
      account_sync_(std::make_shared<sync::AccountSync>(*state_, *sync_)),
      tray_(std::make_shared<tray::TrayController>(*state_, *services_.tray, services_.loop)),
      sessions_(std::make_unique<session::SessionControl>(*state_, session::state_client_factory(*state_),
                                                          *account_sync_, *tray_, session_hooks())),
      dispatcher_(runtime_),
      meetings_(std::make_unique<meetings::Meetings>(meeting_services())),
      shell_(std::make_unique<shell::AppShell>(*state_, services.desktop, services.opener, services.dialogs, notices_,
                                               *meetings_, shell_hooks())),
      event_shell_(std::make_shared<shell::EventShell>(shell::EventShellParts{
          *state_, services.loop, services.desktop, *shell_, runtime_, nullptr, {}, {}})),
      main_window_(std::make_unique<shell::MainWindowControl>(*shell_, services.desktop, services.loop, *state_,
                                                              notices_, *event_shell_)) {
  clock_jumps_ = platform::make_clock_jump_watcher();
  office_files_ = std::make_unique<office::OfficeFilesControl>(services_.loop, office_opener());
  install_secure_browser();
  accounts_ = std::make_shared<commands::AccountContext>(
      commands::AccountContext{*state_, *sessions_, runtime_, *main_window_, *account_sync_, *tray_, *office_files_,
                               *secure_browser_, notices_, account_hooks(),
                               context_.config.version, "", {}, {}});
  accounts_->managed_path = state::managed_config_path(state::process_environment());
  commands::register_account_commands(dispatcher_, accounts_);
  commands::NotifyCommandHooks notify_hooks;
  notify_hooks.action_deps = [this] { return action_deps(); };
  notify_hooks.spawn = [this](std::function<void()> task) { runtime_.spawn_blocking(std::move(task)); };
  notify_hooks.close_quick_reply_window = [this] {
    on_main([this] {
      const std::string label(shell::kQuickReplyLabel);
      if (services_.desktop.has_window(label)) (void)services_.desktop.close(label);
    });
  };
  commands::register_notify_commands(dispatcher_, notices_, std::move(notify_hooks));
  commands::register_office_commands(dispatcher_, local_copy_deps());
  install_sync();
  event_shell_->set_session_api_client([this] { return action_deps().session_api_client(); });
  register_desktop_commands();
  install_updater();
  connect_tray();
  event_shell_->set_call_window([this](const shell::CallInfo& info) { return meetings_->open_call_window(info); });
  commands::register_meeting_commands(dispatcher_, *meetings_,
                                      {[this](const std::string& id, const std::string& action) {
                                        return event_shell_->run_call_action(id, action);
                                      }});
}

meetings::MeetingServices App::meeting_services() {
  return {services_.loop,      services_.desktop,
          services_.dialogs,   services_.shortcuts,
          services_.placement, services_.injection,
          core::system_clock(), state_->ui_language,
          paths_.config_dir,   [this](std::function<void()> task) { runtime_.spawn(std::move(task)); }};
}

App::~App() {
  // The desktop outlives the program's objects: nothing it calls may point into them.
  services_.desktop.set_window_event_handler(nullptr);
  services_.desktop.set_command_handler(nullptr);
  services_.shortcuts.set_handler(nullptr);
  sessions_->stop_account_session();
  stop_sync();
  updater_->stop();
  runtime_.stop();
}

bool App::shutdown(std::chrono::milliseconds grace) {
  sessions_->stop_account_session();
  stop_sync();
  return runtime_.stop_within(grace);
}

shell::ShellHooks App::shell_hooks() {
  shell::ShellHooks hooks;
  hooks.session_running = [this] { return session_running(); };
  hooks.post = [this](std::function<void()> task) { on_main(std::move(task)); };
  hooks.run_after = [this](std::chrono::seconds delay, std::function<void()> task) {
    services_.loop.post_after(delay, std::move(task));
  };
  return hooks;
}

commands::AccountHooks App::account_hooks() {
  // Account commands run on runtime threads: window work goes to the main thread.
  commands::AccountHooks hooks;
  hooks.hub_window_capability = [this](const std::string& server) {
    config::hub_window_capability(*capabilities_, server);
  };
  hooks.autostart_enabled = [this] { return shell::autostart_enabled(*services_.autostart); };
  hooks.cached_brand_logo = [this](const std::string& server) -> std::optional<std::vector<std::uint8_t>> {
    const auto cached = state::deserialize_cached_brand(state::brand_folder(state_->data_dir), state::brand_key(server));
    return cached ? cached->logo : std::nullopt;
  };
  hooks.device_name = [] { return state::device_name(state::process_environment()); };
  hooks.learn_token_presence = [this](std::vector<std::string> servers) { learn_token_presence(std::move(servers)); };
  return hooks;
}

void App::learn_token_presence(std::vector<std::string> servers) {
  const auto secrets = state_->secrets;
  if (!secrets) return;
  for (auto& server : servers) {
    // One look-up per server at a time: a page polling the view while the keyring hangs adds none.
    const bool started = token_lookups_->with([&](auto& running) { return running.insert(server).second; });
    if (!started) continue;
    runtime_.spawn_blocking([secrets, lookups = token_lookups_, server = std::move(server)] {
      (void)secrets->secret_get(server);
      lookups->with([&](auto& running) { running.erase(server); });
    });
  }
}

session::SessionHooks App::session_hooks() {
  // Session starts run on runtime threads and while starts are serialised: nothing here waits.
  session::SessionHooks hooks;
  hooks.start_connection = [this](std::shared_ptr<session::AccountSession> session) {
    session::start_event_connection({*state_, sessions_->slot(), notices_}, std::move(session), event_services());
  };
  return hooks;
}

session::EventConnectionServices App::event_services() {
  session::EventConnectionServices services;
  // The task waits on its server and its signal for the whole session: a thread of its own, never a worker.
  services.run_task = [this](std::function<void()> task) { runtime_.spawn_blocking(std::move(task)); };
  services.surfaces = event_shell_;
  services.indicators = event_shell_;
  services.tray = tray_;
  services.announce_state = [this](state::ConnState value) {
    const std::string payload = core::Json(std::string(state::conn_state_name(value))).dump();
    on_main([this, payload] { services_.desktop.emit("varnisk://desktop-state", payload); });
  };
  services.sync = account_sync_;
  services.clock_jumps = clock_jumps_;
  services.relink_main_window = [this] {
    on_main([this] {
      const std::string main(shell::kMainLabel);
      if (services_.desktop.has_window(main)) {
        (void)services_.desktop.evaluate_script(main, "window.__varniskRelinkDesktop && window.__varniskRelinkDesktop()");
      }
    });
  };
  return services;
}

notify::ActionDeps App::action_deps() {
  notify::ActionDeps deps{*state_, notices_, {}, event_shell_, {}};
  deps.session_api_client = [this]() -> std::optional<notify::ActionClient> {
    auto running = sessions_->slot().running.copy();
    if (!running) return std::nullopt;
    return notify::ActionClient{running->account(), std::make_shared<net::HubApiPort>(running->hub)};
  };
  // Snoozes wait on the runtime's timers; a stopping runtime drops them.
  deps.run_after = [this](std::chrono::seconds delay, std::function<void()> task) {
    runtime_.run_after(delay, std::move(task));
  };
  return deps;
}

void App::install_secure_browser() {
  securebrowser::SecureBrowserDeps deps{
      .state = *state_,
      .desktop = services_.desktop,
      .post_main = [this](std::function<void()> task) { on_main(std::move(task)); },
      .runtime = runtime_,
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

void App::install_notifier(std::shared_ptr<platform::DesktopNotifications> service,
                           std::shared_ptr<platform::LauncherCount> launcher) {
  event_shell_->set_launcher(std::move(launcher));
  // Activations arrive on the service's thread; their work belongs to the main thread.
  auto on_activated = [this](const std::string& key, const notify::ToastActivation& activation) {
    on_main([this, key, activation] {
      notify::handle_notification_action(action_deps(), *event_shell_, key, activation);
    });
  };
  auto backend = std::make_shared<notify::DesktopToastBackend>(std::move(service), on_activated);
  notices_.notifier.set(std::make_shared<notify::Notifier>(backend, core::system_clock()));
}

Status App::install_handlers() {
  services_.desktop.set_command_handler(commands::make_command_gate(*capabilities_, dispatcher_, *state_));
  services_.desktop.set_window_event_handler(
      [this](const platform::WindowEvent& event) {
        secure_browser_->on_window_event(event);
        return shell_->on_window_event(event);
      });
  services_.shortcuts.set_handler([this](const std::string& accelerator, platform::ShortcutState state) {
    shell_->on_global_shortcut(accelerator, state);
  });
  const std::string toggle(shell::kToggleShortcut);
  if (!platform::accelerator_to_x11(toggle)) return fail("kısayol");
  if (auto bound = services_.shortcuts.register_shortcut(toggle); !bound) {
    core::log_warn(kApp, "genel kısayol kaydedilemedi: " + bound.error());
  }
  return {};
}

Status App::setup_app(const LaunchOptions& options) {
  setup_desktop();
  if (auto created = tray_->create(default_icon_); !created) return fail(created.error());
  const auto server = state::server_base_url(*state_);
  if (server) config::hub_window_capability(*capabilities_, *server);
  apply_brand();
  const std::string start_page = shell::main_start_page(server);
  sessions_->resume_active_session();
  // The settings view tells which accounts hold a token without asking the keyring itself.
  learn_token_presence(state_->settings.with([](const state::Settings& s) {
    std::vector<std::string> servers;
    for (const auto& account : s.accounts) servers.push_back(account.server);
    return servers;
  }));

  const std::string main(shell::kMainLabel);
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

std::optional<net::HubApi> App::current_session() const {
  auto running = sessions_->slot().running.copy();
  if (!running) return std::nullopt;
  return running->hub;
}

office::OfficeServices App::office_services() {
  return office::OfficeServices{*state_, notices_, *main_window_};
}

office::OfficeOpenerDeps App::office_opener() {
  office::OfficeOpenerDeps deps{office_services(), shell_->records().pending_office_files, {}, {}, {}};
  deps.current_session = [this] { return current_session(); };
  deps.show_main_window = [this] { shell_->show_main_window(); };
  deps.spawn = [this](std::function<void()> task) { runtime_.spawn(std::move(task)); };
  return deps;
}

office::LocalCopyDeps App::local_copy_deps() {
  office::LocalCopyDeps deps{office_services(), {}, {}, {}, {}};
  deps.current_session = [this] { return current_session(); };
  deps.read_main_window = [this](auto answer) {
    on_main([this, answer = std::move(answer)] {
      const std::string main(shell::kMainLabel);
      std::optional<std::string> url;
      if (services_.desktop.has_window(main)) {
        if (auto current = services_.desktop.current_url(main)) url = *current;
      }
      answer(url, services_.desktop.downloads_dir());
    });
  };
  deps.choose_files = [this](platform::FileRequest request, auto answer) {
    on_main([this, request = std::move(request), answer = std::move(answer)]() mutable {
      services_.file_chooser->choose_files(request, std::move(answer));
    });
  };
  deps.spawn = [this](std::function<void()> task) { runtime_.spawn(std::move(task)); };
  return deps;
}

void App::on_exit() {
  sessions_->stop_account_session();
  account_sync_->stop();
  core::log_info(kApp, "çıkılıyor");
}

}  // namespace varnisk::app
