#include "app/app.h"

#include "app/command_gate.h"
#include "core/log.h"
#include "core/url.h"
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
      sessions_(std::make_unique<session::SessionControl>(*state_, session::state_client_factory(*state_),
                                                          session::SessionHooks{})),
      dispatcher_(runtime_),
      shell_(std::make_unique<shell::AppShell>(*state_, services.desktop, services.opener, shell_hooks())) {
  auto accounts = std::make_shared<commands::AccountContext>(
      commands::AccountContext{*state_, *sessions_, runtime_, account_hooks(), context_.config.version, "", {}, {}});
  accounts->managed_path = state::managed_config_path(state::process_environment());
  commands::register_account_commands(dispatcher_, std::move(accounts));
}

App::~App() { runtime_.stop(); }

shell::ShellHooks App::shell_hooks() {
  shell::ShellHooks hooks;
  hooks.show_notification = [](const std::string& tag, const std::string& title, const std::string& body) {
    // The toast backend is not wired in yet: the notice goes to the log.
    core::log_info("varnisk::notify", "bildirim [" + tag + "] " + title + (body.empty() ? "" : ": " + body));
  };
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
  hooks.open_office_files = [this](std::vector<std::filesystem::path> files) {
    std::vector<std::string> paths(files.begin(), files.end());
    on_main([this, paths = std::move(paths)]() mutable { open_office_files(std::move(paths)); });
  };
  return hooks;
}

Status App::install_handlers() {
  services_.desktop.set_command_handler(make_command_gate(*capabilities_, dispatcher_, *state_));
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
  const bool session_running = state_->session.with([](const auto& s) { return s != nullptr; });
  if (!(options.hidden && state::memory_saver_effective(*state_) && session_running)) {
    state_->web_app_ready = false;
    if (auto built = shell_->build_app_window(main, start_page); !built) return fail(built.error());
    if (options.hidden) (void)services_.desktop.hide(main);
  }
  if (!options.files.empty()) open_office_files(options.files);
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
  const bool session_running = state_->session.with([](const auto& s) { return s != nullptr; });
  if (!session_running) {
    // The files wait for the next sign-in (link_session opens them).
    state_->pending_office_files.with([&](auto& pending) { pending.insert(pending.end(), files.begin(), files.end()); });
    core::log_info("varnisk::notify", "bildirim [file] " +
                                          std::string(state::localized_text(state_->ui_language, "sign_in_first")));
    shell_->show_main_window();
    return;
  }
  // The office task is not built yet: the files wait like above.
  state_->pending_office_files.with([&](auto& pending) { pending.insert(pending.end(), files.begin(), files.end()); });
}

void App::on_exit() {
  sessions_->stop_account_session();
  core::log_info(kApp, "çıkılıyor");
}

}  // namespace varnisk::app
