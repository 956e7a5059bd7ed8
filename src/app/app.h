#pragma once
// The running program: the backend's services, the shell built on them, and
// the steps of start, second start and exit.
#include <mutex>
#include <string>
#include <vector>

#include "app/app_folders.h"
#include "app/launch_options.h"
#include "core/result.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/global_shortcut.h"
#include "platform/main_loop.h"
#include "platform/opener.h"
#include "platform/single_instance.h"
#include "shell/app_shell.h"

namespace varnisk::app {

struct AppServices {
  platform::MainLoop& loop;
  platform::Desktop& desktop;
  platform::Opener& opener;
  platform::Dialogs& dialogs;
  platform::GlobalShortcuts& shortcuts;
};

class App {
 public:
  App(AppServices services, AppFolders folders);

  // The set-up sequence, before the loop runs.
  Status setup_app(const LaunchOptions& options);
  // Installs the window-event, command and shortcut handlers and registers the
  // window shortcut; fails only when the shortcut text does not parse.
  Status install_handlers(platform::CommandHandler commands);
  void handle_second_instance(const platform::SecondStart& start);
  void open_office_files(std::vector<std::string> files);
  // The loop is about to end: the account session and sync stop here.
  void on_exit();

  shell::AppShell& shell() { return shell_; }
  std::optional<std::string> server_base_url() const;
  std::vector<std::string> pending_office_files() const;

 private:
  shell::ShellHooks make_hooks();

  AppServices services_;
  AppFolders folders_;
  shell::AppShell shell_;
  mutable std::mutex pending_mutex_;
  std::vector<std::string> pending_office_files_;
};

}  // namespace varnisk::app
