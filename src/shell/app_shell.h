#pragma once
// The app windows ("main" and the numbered "w{}"), their navigation, page-load
// and download handlers, the main window's operations, the window-event and
// global-shortcut handlers and the memory saver. Everything here runs on the
// main thread.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/desktop.h"
#include "platform/global_shortcut.h"
#include "platform/main_loop.h"
#include "platform/dialogs.h"
#include "notify/notices.h"
#include "platform/opener.h"
#include "shell/media_permissions.h"
#include "shell/meeting_windows.h"
#include "shell/app_windows.h"
#include "shell/navigation_rules.h"
#include "shell/tray_icon.h"
#include "state/running_session.h"
#include "shell/shell_state.h"
#include "state/state.h"

namespace varnisk::shell {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kToggleShortcut = "CommandOrControl+Shift+H";
inline constexpr std::string_view kControlStopShortcut = "CommandOrControl+Alt+Shift+X";
inline constexpr std::chrono::seconds kMemorySaverDelay{300};
inline constexpr int kAppWindowWidth = 1280;
inline constexpr int kAppWindowHeight = 820;
inline constexpr int kAppWindowMinWidth = 900;
inline constexpr int kAppWindowMinHeight = 560;

class AppShell final : public AppWindows {
 public:
  // `dialogs` asks the native questions (the camera and microphone of a meeting); `loop` runs
  // what must wait until the current handler returns, and the memory saver's timer.
  AppShell(state::State& state, platform::Desktop& desktop, platform::Opener& opener, platform::Dialogs& dialogs,
           notify::Notices& notices, MeetingWindows& meetings, platform::MainLoop& loop, const state::RunningSession& session,
           const TrayIcon& tray);

  // `start` is a local page name ("index.html", "splash.html", "index.html?add=1")
  // or an absolute server URL. A window built hidden is never shown until asked.
  Status build_app_window(const std::string& label, const std::string& start, bool visible = true);
  Status open_server_url_window(const std::string& path) override;
  void reopen_app_window(const std::string& url);
  Status open_external_url(const std::string& url) override;

  bool on_app_navigation(const std::string& label, const std::string& url, bool user_gesture = true);
  bool on_app_frame_navigation(const std::string& label, const std::string& url);
  void on_app_new_window(const std::string& label, const platform::NewWindowRequest& request);
  void on_app_media_request(const std::string& label, const platform::MediaRequest& request,
                            std::function<void(bool)> answer);
  void on_app_page_load(const std::string& label, const std::string& url, platform::PageLoad kind);
  // A server page that could not be loaded gives way to the program's own page (shell/load_errors.h);
  // true when it does. Every failure is logged with the engine's words.
  bool on_app_page_load_failed(const std::string& label, const platform::PageLoadError& error);
  platform::DownloadTarget on_app_download_requested(const std::string& source_url, const std::string& proposed);
  void on_app_download_finished(const std::optional<std::string>& path, bool ok);

  void show_main_window();
  // `path` of at most `max_path_bytes` (a link's route may be longer than a page's path).
  void navigate_main_window(const std::string& path, std::size_t max_path_bytes = kMaxPagePathBytes);
  // An own-scheme or "mailto:" link to its server page (shell/app_links.h); anything else is dropped silently.
  void route_app_link(const std::string& link) override;
  Status close_window(const std::string& label) override;
  // The handler of every window's events; false refuses a close request.
  bool on_window_event(const platform::WindowEvent& event);
  void on_global_shortcut(const std::string& accelerator, platform::ShortcutState state);
  void memory_saver_task();

  std::optional<std::string> server() const;
  ShellState& records() { return records_; }

 private:
  void file_window_task(const std::string& label, const std::string& file_url,
                        const std::optional<std::string>& remembered);
  Status open_server_path_window(const std::string& path, std::size_t max_path_bytes);
  void close_main_to_tray();
  bool main_page_is_busy();

  std::string text(std::string_view key) const;

  state::State& state_;
  platform::Desktop& desktop_;
  platform::Opener& opener_;
  notify::Notices& notices_;
  MeetingWindows& meetings_;
  platform::MainLoop& loop_;
  const state::RunningSession& session_;
  const TrayIcon& tray_;
  MediaPermissions media_;
  ShellState records_;
};

// The page of the main window at start and after a rebuild.
std::string main_start_page(const std::optional<std::string>& server);

}  // namespace varnisk::shell
