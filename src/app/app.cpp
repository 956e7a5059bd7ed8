#include "app/app.h"

#include "commands/command_gate.h"
#include "commands/notify_commands.h"
#include "core/log.h"
#include "core/url.h"
#include "net/hub_api_port.h"
#include "notify/desktop_toast_backend.h"
#include "notify/toast_activation.h"
#include "shell/office_files.h"
#include "platform/credential_store.h"
#include "state/device_name.h"
#include "state/environment.h"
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
  notify_hooks.spawn = [this](std::function<void()> task) { runtime_.spawn_blocking(std::move(task)); };
  notify_hooks.close_quick_reply_window = [this] {
    on_main([this] {
      const std::string label(shell::kQuickReplyLabel);
      if (services_.desktop.has_window(label)) (void)services_.desktop.close(label);
    });
  };
  commands::register_notify_commands(dispatcher_, notices_, std::move(notify_hooks));
  event_shell_->set_session_api_client([this] { return action_deps().session_api_client(); });
  updater_ = install_updates({*state_, services.loop, services.desktop, services.dialogs, runtime_, dispatcher_,
                              context_.config, notices_, [this] { on_exit(); },
                              [this] { sessions_->resume_active_session(); }});
}

App::~App() {
  sessions_->stop_account_session();
  updater_->stop();
  runtime_.stop();
}

bool App::shutdown(std::chrono::milliseconds grace) {
  sessions_->stop_account_session();
  return runtime_.stop_within(grace);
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
  hooks.toast_capabilities = [this] {
    const auto notifier = notify::toast_backend(notices_);
    if (!notifier) return std::pair<bool, bool>{false, false};
    const auto capabilities = notifier->backend().capabilities();
    return std::pair<bool, bool>{capabilities.native_actions, capabilities.inline_reply};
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
  hooks.update_tray = [] {
    // The tray menu is not built yet; its status line follows the connection state once it is.
  };
  return hooks;
}

session::EventConnectionServices App::event_services() {
  session::EventConnectionServices services;
  // The task waits on its server and its signal for the whole session: a thread of its own, never a worker.
  services.run_task = [this](std::function<void()> task) { runtime_.spawn_blocking(std::move(task)); };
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
  // Snoozes wait on the runtime's timers; a stopping runtime drops them.
  deps.run_after = [this](std::chrono::seconds delay, std::function<void()> task) {
    runtime_.run_after(delay, std::move(task));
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
  // The settings view tells which accounts hold a token without asking the keyring itself.
  learn_token_presence(state_->settings.with([](const state::Settings& s) {
    std::vector<std::string> servers;
    for (const auto& account : s.accounts) servers.push_back(account.server);
    return servers;
  }));

  const std::string main(shell::kMainLabel);
  if (!(options.hidden && state::memory_saver_effective(*state_) && session_running())) {
    state_->web_app_ready = false;
    if (auto built = shell_->build_app_window(main, start_page); !built) return fail(built.error());
    if (options.hidden) (void)services_.desktop.hide(main);
  }
  if (!options.files.empty()) open_office_files(options.files);
  updater_->start();
  return {};
}

void App::handle_second_instance(const platform::SecondStart& start) {
  // Relative paths are the second start's own, typed in its working folder.
  auto files = shell::collect_office_files(start.args, start.cwd);
  core::log_info(kApp, "ikinci başlatma: " + std::to_string(start.args.size()) + " argüman, " +
                           std::to_string(files.size()) + " dosya");
  if (!files.empty()) {
    open_office_files(std::move(files));
  } else {
    shell_->show_main_window();
  }
}

void App::open_office_files(std::vector<std::string> files) {
  if (state_->managed.disable_file_open || files.empty()) return;
  auto& pending = shell_->records().pending_office_files;
  if (!session_running()) {
    // The files wait for the next sign-in (link_session opens them).
    pending.with([&](auto& list) { list.insert(list.end(), files.begin(), files.end()); });
    core::log_info("varnisk::notify", "bildirim [file] " +
                                          std::string(state::localized_text(state_->ui_language, "sign_in_first")));
    shell_->show_main_window();
    return;
  }
  // The office task is not built yet: the files wait like above.
  pending.with([&](auto& list) { list.insert(list.end(), files.begin(), files.end()); });
}

void App::on_exit() {
  sessions_->stop_account_session();
  core::log_info(kApp, "çıkılıyor");
}

}  // namespace varnisk::app
