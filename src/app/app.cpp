#include "app/app.h"

#include "commands/command_gate.h"
#include "commands/notify_commands.h"
#include "commands/office_commands.h"
#include "core/log.h"
#include "core/url.h"
#include "net/hub_api_port.h"
#include "notify/desktop_toast_backend.h"
#include "notify/toast_activation.h"
#include "shell/app_links.h"
#include "shell/office_files.h"
#include "state/policy.h"
#include "state/texts.h"

namespace varnisk::app {
namespace {

constexpr std::string_view kApp = "varnisk::app";

}  // namespace

App::App(AppServices services, config::AppContext context, std::unique_ptr<config::CapabilityStore> capabilities,
         state::AppPaths paths, std::unique_ptr<state::State> state)
    : services_(services),
      context_(std::move(context)),
      capabilities_(std::move(capabilities)),
      paths_(std::move(paths)),
      state_(std::move(state)),
      notices_(*state_),
      sessions_(std::make_unique<session::SessionControl>(*state_, session::state_client_factory(*state_),
                                                          session_hooks())),
      dispatcher_(runtime_),
      shell_(std::make_unique<shell::AppShell>(*state_, services.desktop, services.opener, shell_hooks())),
      event_shell_(std::make_shared<shell::EventShell>(shell::EventShellParts{
          *state_, services.loop, services.desktop, *shell_, runtime_, nullptr, {}, {}})) {
  auto accounts = std::make_shared<commands::AccountContext>(
      commands::AccountContext{*state_, *sessions_, runtime_, account_hooks(), context_.config.version, "", {}, {}});
  accounts->managed_path = state::managed_config_path(state::process_environment());
  commands::register_account_commands(dispatcher_, std::move(accounts));
  commands::NotifyCommandHooks notify_hooks;
  notify_hooks.action_deps = [this] { return action_deps(); };
  notify_hooks.spawn = [this](std::function<void()> task) { runtime_.spawn(std::move(task)); };
  notify_hooks.close_quick_reply_window = [this] {
    on_main([this] {
      const std::string label(shell::kQuickReplyLabel);
      if (services_.desktop.has_window(label)) (void)services_.desktop.close(label);
    });
  };
  commands::register_notify_commands(dispatcher_, notices_, std::move(notify_hooks));
  commands::register_office_commands(
      dispatcher_, {*shell_, services.desktop, local_copy_deps(), [this] { pick_and_open_file(); }});
  event_shell_->set_session_api_client([this] { return action_deps().session_api_client(); });
}

App::~App() {
  // The connection task holds a runtime worker until its session stops.
  sessions_->stop_account_session();
  exit_signal_->stop();
  runtime_.stop();
}

shell::ShellHooks App::shell_hooks() {
  shell::ShellHooks hooks;
  hooks.show_notification = [this](const std::string& tag, const std::string& title, const std::string& body) {
    notify::show_notification(notices_, tag, title, body);
  };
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
  hooks.navigate_main_window = [this](const std::string& path) {
    on_main([this, path] { shell_->navigate_main_window(path); });
  };
  hooks.load_main_window_url = [this](const std::string& url) {
    on_main([this, url] {
      const std::string main(shell::kMainLabel);
      if (services_.desktop.has_window(main)) (void)services_.desktop.navigate(main, url);
    });
  };
  hooks.show_main_local_page = [this](const std::string& page) {
    on_main([this, page] {
      const std::string main(shell::kMainLabel);
      if (services_.desktop.has_window(main)) {
        (void)services_.desktop.navigate(main, core::local_page_url("/" + page));
        (void)services_.desktop.show(main);
        (void)services_.desktop.focus(main);
      } else {
        (void)shell_->build_app_window(main, page);
      }
    });
  };
  hooks.show_main_window = [this] { on_main([this] { shell_->show_main_window(); }); };
  hooks.take_pending_office_files = [this] { return shell_->records().pending_office_files.exchange({}); };
  hooks.open_office_files = [this](std::vector<std::filesystem::path> files) {
    std::vector<std::string> paths(files.begin(), files.end());
    on_main([this, paths = std::move(paths)]() mutable { open_office_files(std::move(paths)); });
  };
  return hooks;
}

session::SessionHooks App::session_hooks() {
  // Session starts run on runtime threads and while starts are serialised: nothing here waits.
  session::SessionHooks hooks;
  hooks.start_connection = [this](std::shared_ptr<session::AccountSession> session) {
    session::start_event_connection({*state_, sessions_->slot(), notices_}, std::move(session), event_services());
  };
  hooks.update_tray = [] {
    // The tray menu is not built yet; its status line follows the connection state once it is.
  };
  return hooks;
}

session::EventConnectionServices App::event_services() {
  session::EventConnectionServices services;
  services.run_task = [this](std::function<void()> task) { runtime_.spawn(std::move(task)); };
  services.surfaces = event_shell_;
  services.indicators = event_shell_;
  services.announce_state = [this](state::ConnState value) {
    const std::string payload = core::Json(std::string(state::conn_state_name(value))).dump();
    on_main([this, payload] { services_.desktop.emit("varnisk://desktop-state", payload); });
  };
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
  // Snooze waits on its own runtime task; the exit cuts the wait short.
  deps.sleep = [exit = exit_signal_](std::chrono::seconds delay) {
    (void)exit->wait_until(0, std::chrono::steady_clock::now() + delay);
  };
  return deps;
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
      [this](const platform::WindowEvent& event) { return shell_->on_window_event(event); });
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
  const auto server = state::server_base_url(*state_);
  if (server) config::hub_window_capability(*capabilities_, *server);
  const std::string start_page = shell::main_start_page(server);
  sessions_->resume_active_session();

  const std::string main(shell::kMainLabel);
  if (!(options.hidden && state::memory_saver_effective(*state_) && session_running())) {
    state_->web_app_ready = false;
    if (auto built = shell_->build_app_window(main, start_page); !built) return fail(built.error());
    if (options.hidden) (void)services_.desktop.hide(main);
  }
  if (options.link) shell_->route_app_link(*options.link);
  if (!options.files.empty()) open_office_files(options.files);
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

void App::pick_and_open_file() {
  services_.dialogs.choose_files(office::office_file_chooser(), [this](std::vector<std::string> chosen) {
    open_office_files(office::chosen_office_files(chosen));
  });
}

std::optional<net::HubApi> App::current_session() const {
  auto running = sessions_->slot().running.copy();
  if (!running) return std::nullopt;
  return running->hub;
}

office::OfficeServices App::office_services() {
  office::OfficeServices services{*state_, {}, {}};
  services.notify = [this](const std::string& tag, const std::string& title, const std::string& body) {
    notify::show_notification(notices_, tag, title, body);
  };
  services.navigate_main_window = [this](const std::string& path) {
    on_main([this, path] { shell_->navigate_main_window(path); });
  };
  return services;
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
  deps.choose_files = [this](platform::FileChooser chooser, auto answer) {
    on_main([this, chooser = std::move(chooser), answer = std::move(answer)]() mutable {
      services_.dialogs.choose_files(chooser, std::move(answer));
    });
  };
  deps.spawn = [this](std::function<void()> task) { runtime_.spawn(std::move(task)); };
  return deps;
}

void App::on_exit() {
  sessions_->stop_account_session();
  core::log_info(kApp, "çıkılıyor");
}

}  // namespace varnisk::app
