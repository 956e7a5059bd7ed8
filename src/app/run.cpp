#include "app/run.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/app.h"
#include "app/backend.h"
#include "app/launch_options.h"
#include "app/setup.h"
#include "config/app_config.h"
#include "config/embedded_files.h"
#include "core/log.h"
#include "platform/autostart.h"
#include "platform/dbus/dbus_notifications.h"
#include "platform/headless/headless_notifications.h"
#include "platform/headless/headless_proxy_settings.h"
#include "platform/linux/quit_signals.h"
#include "platform/secret_service/secret_service_keyring.h"
#include "platform/single_instance.h"
#include "state/paths.h"
#include "state/environment.h"

#ifdef VARNISK_HAVE_DESKTOP
#include "platform/gnome/gnome_proxy_settings.h"
#endif

namespace varnisk::app {
namespace {

constexpr const char* kFatal = "Varnisk Hub masaüstü uygulaması başlatılamadı";
constexpr std::size_t kConfigurationStack = 8u << 20;
constexpr std::chrono::milliseconds kKeyringTimeout{3000};
constexpr std::chrono::milliseconds kExitGrace{1000};
// From a quit signal to the end of the process, whatever holds the main thread.
constexpr std::chrono::seconds kQuitGrace{5};

// Made first in run: when it goes, everything else of run has gone, and a quit
// signal's grace no longer matters.
struct ExitFinishedOnReturn {
  ExitFinishedOnReturn() = default;
  ExitFinishedOnReturn(const ExitFinishedOnReturn&) = delete;
  ExitFinishedOnReturn& operator=(const ExitFinishedOnReturn&) = delete;
  ~ExitFinishedOnReturn() { platform::QuitSignals::exit_finished(); }
};

std::string current_folder() {
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  return cwd ? std::string(cwd.get()) : std::string("/");
}

// The configuration is built on a thread with an 8 MiB stack; none when that
// thread cannot run or the build is broken.
std::optional<config::AppContext> build_configuration() {
  struct Out {
    std::optional<config::AppContext> context;
  } out;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigurationStack);
  pthread_t thread;
  auto body = [](void* data) -> void* {
    auto built = config::build_app_context(config::PageTable(config::embedded_pages()));
    if (built) static_cast<Out*>(data)->context.emplace(std::move(*built));
    return nullptr;
  };
  const int rc = pthread_create(&thread, &attr, body, &out);
  pthread_attr_destroy(&attr);
  if (rc != 0 || pthread_join(thread, nullptr) != 0) return std::nullopt;
  return std::move(out.context);
}

platform::PageSource serve_page_table(config::PageTable pages) {
  return [pages](const std::string& path) -> std::optional<platform::LocalPage> {
    auto served = pages.serve(path);
    if (!served) return std::nullopt;
    return platform::LocalPage{served->content_type, std::move(served->body)};
  };
}

// The desktop's notification service when a session bus answers; else notices are only recorded.
std::shared_ptr<platform::DesktopNotifications> notification_service() {
  if (auto bus = platform::connect_dbus_notifications()) return *bus;
  core::log_info("varnisk::notify", "oturum veri yolu yok; bildirimler yalnızca kaydediliyor");
  return std::make_shared<platform::HeadlessNotifications>();
}

// GNOME's proxy settings on the desktop build (read whether or not a display is there); none otherwise.
std::unique_ptr<platform::DesktopProxySource> desktop_proxy_source() {
#ifdef VARNISK_HAVE_DESKTOP
  return platform::gnome::make_gnome_proxy_source();
#else
  return std::make_unique<platform::FixedDesktopProxySource>();
#endif
}

std::shared_ptr<platform::LauncherCount> launcher_count() {
  auto launcher = platform::connect_dbus_launcher_count();
  return launcher ? *launcher : nullptr;
}

int fatal(const std::string& error) {
  std::fprintf(stderr, "%s: %s\n", kFatal, error.c_str());
  return 1;
}

// The program as the desktop should start it again (at sign-in).
std::filesystem::path program_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

}  // namespace

int run(const std::vector<std::string>& args) {
  const ExitFinishedOnReturn exit_ends_here;
  // Blank windows on some drivers otherwise; the user's own choice wins.
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);

  const std::string cwd = current_folder();
  const auto env = state::process_environment();

  auto context = build_configuration();
  if (!context) {
    std::fprintf(stderr, "Varnisk Hub: the configuration could not be built\n");
    return 101;
  }
  const LaunchOptions options = parse_launch_options(args, cwd, context->config.deep_link_schemes);
  auto capabilities = config::CapabilityStore::create(context->capabilities);
  if (!capabilities) return fatal(capabilities.error());
  auto paths = state::resolve_app_paths(env);
  if (!paths) return fatal(paths.error());

  Backend backend = make_backend(serve_page_table(context->pages), context->page_api_scripts, *paths);
  std::unique_ptr<App> app;
  auto claim = platform::claim_single_instance({paths->data_dir.string(), platform::default_instance_folder()},
                                               {args, cwd}, *backend.loop, [&app](platform::SecondStart start) {
                                                 if (app) app->handle_second_instance(start);
                                               });
  // Two instances would run two syncs on the same pairs and write the same settings: a start
  // that cannot tell whether another runs the profile does not run.
  if (!claim) {
    return fatal("profilin kilidi alınamadı (" + claim.error() +
                 "); başka bir örneğin yanında çalışmamak için program açılmadı");
  }
  if (claim->role == platform::InstanceRole::HandedOver) return 0;
  if (claim->role == platform::InstanceRole::Unanswered) {
    return fatal("Varnisk Hub zaten çalışıyor ama bu başlatmayı almadı; ikinci bir örnek açılmadı");
  }
  // The desktop entry's Quit with no program running: there is nothing to end, and nothing starts.
  if (options.action == LaunchAction::Quit) return 0;

  const std::string version = context->config.version;
  const auto desktop_proxy = desktop_proxy_source();
  auto parts = build_state(env, core::system_clock(), platform::make_secret_service_keyring(kKeyringTimeout),
                           *desktop_proxy, version);
  if (!parts) return fatal(parts.error());
  if (!claim->note.empty()) core::log_warn("varnisk::app", claim->note);
  if (!claim->shared_note.empty()) core::log_info("varnisk::app", claim->shared_note);
  // Only the lock's holder, once its log is open: a start that hands over must not undo a running
  // session's input. The records live in the channels' folders, the user's own; a private one the
  // instance before left goes once its record was read.
  take_over_held_input(backend, claim->guard->channel_folder(), claim->guard->left_channel_folders());
  claim->guard->remove_left_channel_folders();
  AppServices services{*backend.loop,      *backend.desktop,   *backend.opener, *backend.dialogs,
                       *backend.shortcuts, *backend.placement, backend.injection};
  services.tray = backend.tray.get();
  services.idle = backend.idle.get();
  services.files = backend.files.get();
  services.icons = backend.icons.get();
  services.file_chooser = backend.file_chooser.get();
  services.launcher = launcher_count();
  backend.autostart = std::make_unique<platform::XdgAutostart>(
      parts->paths.config_dir.parent_path() / "autostart", std::string(state::kAppIdentifier),
      context->config.product_name, program_path());
  services.autostart = backend.autostart.get();
  app = std::make_unique<App>(services, std::move(*context), std::move(*capabilities), parts->paths,
                              std::move(parts->state));
  if (auto installed = app->install_handlers(); !installed) return fatal(installed.error());
  app->install_notifier(notification_service());
  if (auto ready = app->setup_app(options); !ready) return fatal(ready.error());

  auto quit_signals = platform::QuitSignals::install(*backend.loop, kQuitGrace);
  if (!quit_signals) return fatal("signals: " + quit_signals.error());
  if (!backend.graphical) {
    std::fprintf(stderr, "Varnisk Hub %s running on the headless backend (Ctrl+C ends it)\n", version.c_str());
  }
  const int code = backend.loop->run();
  if (!app->stop(kExitGrace)) {
    // A keyring or a server that does not answer keeps a thread; the exit does not wait for it.
    // Data files are replaced atomically, so ending here loses nothing already written.
    core::log_warn("varnisk::app", "çıkışta bekleyen işler bırakıldı");
    std::_Exit(code);
  }
  return code;
}

}  // namespace varnisk::app
