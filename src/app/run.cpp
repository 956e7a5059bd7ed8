#include "app/run.h"

#include <pthread.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/app.h"
#include "app/backend.h"
#include "app/builtin_pages.h"
#include "app/command_gate.h"
#include "app/launch_options.h"
#include "core/log.h"
#include "platform/single_instance.h"

namespace varnisk::app {
namespace {

constexpr const char* kFatal = "Varnisk Hub masaüstü uygulaması başlatılamadı";
constexpr std::size_t kConfigurationStack = 8u << 20;

// SIGINT and SIGTERM (the desktop session sends SIGTERM at logout) end the
// program like the tray's quit. Libraries start threads of their own with
// their own signal masks, so a handler (not sigwait) catches the signal in
// whichever thread gets it; it only writes a byte to a pipe, and a waiting
// thread asks the loop to quit.
int g_quit_pipe[2] = {-1, -1};

void on_quit_signal(int) {
  const char byte = 'q';
  [[maybe_unused]] auto written = ::write(g_quit_pipe[1], &byte, 1);
}

bool install_quit_signals(platform::MainLoop& loop) {
  if (::pipe2(g_quit_pipe, O_CLOEXEC) != 0) return false;
  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &action, nullptr) != 0 || ::sigaction(SIGTERM, &action, nullptr) != 0) return false;
  std::thread([&loop] {
    char byte = 0;
    while (::read(g_quit_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    loop.quit(0);
  }).detach();
  return true;
}

std::string current_folder() {
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  return cwd ? std::string(cwd.get()) : std::string("/");
}

// The page table is made on a thread with an 8 MiB stack; false when that
// thread cannot run.
bool build_configuration(platform::PageSource& pages) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigurationStack);
  pthread_t thread;
  auto body = [](void* out) -> void* {
    *static_cast<platform::PageSource*>(out) = builtin_pages();
    return nullptr;
  };
  const int rc = pthread_create(&thread, &attr, body, &pages);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  return pthread_join(thread, nullptr) == 0 && static_cast<bool>(pages);
}

int fatal(const std::string& error) {
  std::fprintf(stderr, "%s: %s\n", kFatal, error.c_str());
  return 1;
}

}  // namespace

int run(const std::vector<std::string>& args) {
  // Blank windows on some drivers otherwise; the user's own choice wins.
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);

  const std::string cwd = current_folder();
  const LaunchOptions options = parse_launch_options(args, cwd);

  auto folders = resolve_app_folders();
  if (!folders) return fatal(folders.error());

  platform::PageSource pages;
  if (!build_configuration(pages)) {
    std::fprintf(stderr, "Varnisk Hub: the configuration could not be built\n");
    return 101;
  }

  Backend backend = make_backend(pages, *folders);
  std::unique_ptr<App> app;
  auto claim = platform::claim_single_instance(platform::default_instance_folder(), {args, cwd}, *backend.loop,
                                               [&app](platform::SecondStart start) {
                                                 if (app) app->handle_second_instance(start);
                                               });
  if (!claim) {
    core::log_warn("varnisk::app", "tek örnek kanalı açılamadı: " + claim.error());
  } else if (claim->role == platform::InstanceRole::HandedOver) {
    return 0;
  }

  app = std::make_unique<App>(
      AppServices{*backend.loop, *backend.desktop, *backend.opener, *backend.dialogs, *backend.shortcuts},
      *folders);
  CommandGateContext gate{[&app] { return app->server_base_url(); }, VARNISK_VERSION};
  if (auto installed = app->install_handlers(make_command_gate(std::move(gate))); !installed) {
    return fatal(installed.error());
  }
  if (auto ready = app->setup_app(options); !ready) return fatal(ready.error());

  if (!install_quit_signals(*backend.loop)) return fatal("signals");
  if (!backend.graphical) {
    std::fprintf(stderr, "Varnisk Hub %s running on the headless backend (Ctrl+C ends it)\n", VARNISK_VERSION);
  }
  const int code = backend.loop->run();
  app->on_exit();
  return code;
}

}  // namespace varnisk::app
