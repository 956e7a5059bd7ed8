#include "app/app.h"

#include <filesystem>
#include <map>

#include "core/log.h"
#include "shell/office_files.h"

namespace varnisk::app {
namespace {

constexpr std::string_view kApp = "varnisk::app";

// The native texts the shell shows, until the localized table is wired in.
std::string native_text(std::string_view key) {
  static const std::map<std::string_view, std::string> texts = {
      {"still_running", "Varnisk Hub keeps running in the background"},
      {"still_running_body", "You will keep getting notifications for new messages."},
      {"downloaded", "Downloaded"},
      {"download_failed", "Download failed"},
      {"sign_in_first", "Sign in first to open the file"},
  };
  auto it = texts.find(key);
  return it == texts.end() ? std::string(key) : it->second;
}

}  // namespace

App::App(AppServices services, AppFolders folders)
    : services_(services), folders_(std::move(folders)), shell_(services.desktop, services.opener, make_hooks()) {}

shell::ShellHooks App::make_hooks() {
  shell::ShellHooks hooks;
  hooks.server_base_url = [this] { return server_base_url(); };
  hooks.text = native_text;
  hooks.show_notification = [](const std::string& tag, const std::string& title, const std::string& body) {
    core::log_info("varnisk::notify", "bildirim [" + tag + "] " + title + (body.empty() ? "" : ": " + body));
  };
  hooks.post = [this](std::function<void()> task) { services_.loop.post(std::move(task)); };
  hooks.run_after = [this](std::chrono::seconds delay, std::function<void()> task) {
    services_.loop.post_after(delay, std::move(task));
  };
  return hooks;
}

std::optional<std::string> App::server_base_url() const {
  return std::nullopt;  // no policy or settings yet: the connect page shows
}

Status App::install_handlers(platform::CommandHandler commands) {
  services_.desktop.set_command_handler(std::move(commands));
  services_.desktop.set_window_event_handler(
      [this](const platform::WindowEvent& event) { return shell_.on_window_event(event); });
  services_.shortcuts.set_handler([this](const std::string& accelerator, platform::ShortcutState state) {
    shell_.on_global_shortcut(accelerator, state);
  });
  const std::string toggle(shell::kToggleShortcut);
  if (!platform::accelerator_to_x11(toggle)) return fail("kısayol");
  if (auto bound = services_.shortcuts.register_shortcut(toggle); !bound) {
    core::log_warn(kApp, "genel kısayol kaydedilemedi: " + bound.error());
  }
  return {};
}

Status App::setup_app(const LaunchOptions& options) {
  std::error_code ec;
  std::filesystem::create_directories(folders_.logs, ec);  // a failure is not fatal
  core::log_info(kApp, std::string("başlatıldı: sürüm ") + VARNISK_VERSION + " linux");

  const std::string main(shell::kMainLabel);
  if (auto built = shell_.build_app_window(main, shell::main_start_page(server_base_url())); !built) {
    return fail(built.error());
  }
  if (options.hidden) (void)services_.desktop.hide(main);
  if (!options.files.empty()) open_office_files(options.files);
  return {};
}

void App::handle_second_instance(const platform::SecondStart& start) {
  // Relative paths are the second start's own, typed in its folder.
  auto files = shell::collect_office_files(start.args, start.cwd);
  core::log_info(kApp, "ikinci başlatma: " + std::to_string(start.args.size()) + " argüman, " +
                           std::to_string(files.size()) + " dosya");
  if (!files.empty()) {
    open_office_files(std::move(files));
  } else {
    shell_.show_main_window();
  }
}

void App::open_office_files(std::vector<std::string> files) {
  if (files.empty()) return;
  // Without a running account session the files wait for the next sign-in.
  {
    std::lock_guard lock(pending_mutex_);
    pending_office_files_.insert(pending_office_files_.end(), files.begin(), files.end());
  }
  core::log_info("varnisk::notify", "bildirim [file] " + native_text("sign_in_first"));
  shell_.show_main_window();
}

std::vector<std::string> App::pending_office_files() const {
  std::lock_guard lock(pending_mutex_);
  return pending_office_files_;
}

void App::on_exit() { core::log_info(kApp, "çıkılıyor"); }

}  // namespace varnisk::app
