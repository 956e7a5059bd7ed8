#pragma once
// The window system as the event stream and the notifications see it, over the
// app shell and the desktop: whether the main window is in front, the
// activation's windows and links, the quick-reply window, call answers, and
// where the unread count shows (main window title, tray, launcher).
#include <functional>
#include <memory>
#include <string>

#include "core/async_runtime.h"
#include "notify/notification_actions.h"
#include "notify/toast_activation.h"
#include "notify/unread_badges.h"
#include "platform/desktop.h"
#include "platform/main_loop.h"
#include "platform/notifications.h"
#include "platform/window_icons.h"
#include "shell/app_shell.h"
#include "shell/connection_pages.h"
#include "shell/event_surfaces.h"
#include "shell/tray_icon.h"

namespace varnisk::shell {

inline constexpr const char* kQuickReplyLabel = "quick-reply";

// The quick-reply window: the reply page with the notice's query, small, fixed and above the others.
platform::WindowOptions quick_reply_window_options(const std::string& query, const std::string& title);

struct EventShellParts {
  state::State& state;
  platform::MainLoop& loop;
  platform::Desktop& desktop;
  AppShell& shell;
  core::AsyncRuntime& runtime;
  const state::RunningSession& session;  // the running session's client, for declines without a live main page
  CallWindows& call_windows;  // the incoming-call window, on the main thread
  TrayIcon& tray;             // the tray's tooltip and unread mark, on the main thread
  std::shared_ptr<platform::LauncherCount> launcher;  // none where no dock listens
};

class EventShell final : public EventSurfaces,
                         public notify::ActivationShell,
                         public notify::UnreadIndicators,
                         public ConnectionPages {
 public:
  explicit EventShell(EventShellParts parts) : p_(std::move(parts)) {}
  // The windows' icons; set-up fills them in before the loop runs and before any session starts.
  void set_window_icons(platform::WindowIcons* icons) { window_icons_ = icons; }

  // Event surfaces (called from the connection task).
  bool main_window_in_front() override;
  void open_call_window(const CallInfo& info) override;
  void close_incoming_call_window(const std::string& call_id) override;
  void forget_answered_call(const std::string& call_id) override;
  // Avatar downloads wait on the server: never on a runtime worker.
  void spawn(std::function<void()> task) override { p_.runtime.spawn_blocking(std::move(task)); }

  // Activation shell (on the main thread).
  void show_main_window() override { p_.shell.show_main_window(); }
  void navigate_main_window(const std::string& path) override;
  void open_external_url(const std::string& url) override { (void)p_.shell.open_external_url(url); }
  Status open_quick_reply_window(const std::string& query, const std::string& title) override;
  void close_quick_reply_window() override;
  Status run_call_action(const std::string& call_id, const std::string& action) override;

  // Unread indicators (from any thread; the window work goes to the main thread).
  void update_tray_tooltip(const std::string& text) override;
  void update_taskbar_overlay(std::uint32_t count) override;

  // Connection pages (from any thread; the window work goes to the main thread).
  void announce_state(state::ConnState value) override;
  void relink_main_window() override;

 private:
  EventShellParts p_;
  platform::WindowIcons* window_icons_ = nullptr;
};

}  // namespace varnisk::shell
