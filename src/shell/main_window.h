#pragma once
// The main window as the subsystems above the shell reach it: the one seam for
// "go there", "show it" and "wear the brand", whatever thread asks.
#include <string>

#include "notify/notification_pipeline.h"
#include "notify/unread_badges.h"
#include "platform/desktop.h"
#include "platform/main_loop.h"
#include "shell/main_window_location.h"
#include "state/state.h"

namespace varnisk::shell {

class AppShell;

// Window moves may be asked from any thread: each hands its work to the main thread and
// returns at once. apply_brand runs on the calling thread.
class MainWindow {
 public:
  virtual ~MainWindow() = default;
  virtual void navigate(const std::string& path) = 0;         // a server path; builds "main" when missing
  virtual void load_url(const std::string& url) = 0;          // only when "main" exists
  virtual void show_local_page(const std::string& page) = 0;  // build or move, show and focus
  virtual void show() = 0;
  // The brand cached for the effective server on the windows and the tray tooltip.
  virtual void apply_brand() = 0;
};

// The main window of the running program.
class MainWindowControl final : public MainWindow, public MainWindowLocation {
 public:
  MainWindowControl(AppShell& shell, platform::Desktop& desktop, platform::MainLoop& loop, state::State& state,
                    notify::NotificationCenter& notices, notify::UnreadIndicators& indicators)
      : shell_(shell), desktop_(desktop), loop_(loop), state_(state), notices_(notices), indicators_(indicators) {}

  void navigate(const std::string& path) override;
  void load_url(const std::string& url) override;
  void show_local_page(const std::string& page) override;
  void show() override;
  void apply_brand() override;
  void read_location(
      std::function<void(std::optional<std::string> main_url, std::optional<std::string> downloads)> answer) override;

 private:
  AppShell& shell_;
  platform::Desktop& desktop_;
  platform::MainLoop& loop_;
  state::State& state_;
  notify::NotificationCenter& notices_;
  notify::UnreadIndicators& indicators_;
};

}  // namespace varnisk::shell
