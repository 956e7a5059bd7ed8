#pragma once
// Remote control of this desktop by a meeting participant: the consent flow
// of control_begin, the one running session in `Control`, the warning banner,
// the stop shortcut, the idle watchdog, the controller's input (remote_input)
// and the ways a session ends. Window, dialog and shortcut work happens on the
// main thread; remote_input may run on any thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/guarded.h"
#include "core/json.h"
#include "core/result.h"
#include "meetings/control_display.h"
#include "meetings/input_channel.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/global_shortcut.h"
#include "platform/input_injector.h"
#include "platform/main_loop.h"
#include "platform/window_placement.h"

namespace varnisk::meetings {

inline constexpr std::string_view kBannerLabel = "control-banner";
inline constexpr std::string_view kStopShortcut = "CommandOrControl+Alt+Shift+X";
inline constexpr std::string_view kStopShortcutLabel = "Ctrl+Alt+Shift+X";
// The owner's page hears it even when it is the server's page (see platform::Desktop::emit).
inline constexpr std::string_view kControlStopEvent = platform::kRemotePageEvent;
inline constexpr std::chrono::seconds kIdleLimit{600};
inline constexpr std::chrono::seconds kWatchdogPeriod{30};
inline constexpr std::size_t kControllerLimit = 200;
inline constexpr std::size_t kNameLimit = 120;

struct ControlSession {
  std::string controller;  // cleaned; remote_input must pass it exactly
  std::string name;        // cleaned; "?" when nothing was left
  std::string owner;       // the window whose page began it; hears "varnisk://control-stop"
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point last_input;
  ControlDisplay display;
  std::uint64_t id = 0;
  // The input channel's mark of this session's input: a reset of it drops what is queued and
  // lets go of what is held. A consent dialog holds the input (dropped, never queued); when the
  // dialog goes without replacing the session, the input flows again under a fresh mark.
  std::uint64_t input = 0;
  bool input_held = false;
};

// The process-wide remote-control record.
struct Control {
  Control(std::uint8_t language, platform::InputInjection injection)
      : sender(std::move(injection)), lang(language) {}

  core::Guarded<std::optional<ControlSession>> session;
  InputSender sender;
  std::atomic<std::uint64_t> next_id{1};
  std::atomic<std::uint64_t> next_input{1};  // marks of sessions' input, rising across sessions
  const std::uint8_t lang;
};

struct BeginRequest {
  std::string controller;
  std::string name;
  std::string kind;  // "request" or "give"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ControlServices {
  platform::MainLoop& loop;
  platform::Desktop& desktop;
  platform::Dialogs& dialogs;
  platform::GlobalShortcuts& shortcuts;
  platform::WindowPlacement& placement;
  const core::Clock& clock;
};

// What control_status reports, keys in the order the page sees them.
nlohmann::ordered_json control_status_json(bool supported, const std::optional<std::string>& reason, bool active);

class RemoteControl {
 public:
  RemoteControl(ControlServices services, std::uint8_t lang, platform::InputInjection injection);

  // control_begin, from any thread: `answer` gets true (consent, the session
  // runs), false (declined) or the rejection "invalid", "display", "busy"
  // (another consent dialog is still open) or "hotkey" (the stop shortcut
  // cannot be had: no dialog offers a session the user could not stop from
  // the keyboard); it is called once, on the main thread unless the arguments
  // are refused at once. While the dialog is open, the running session's input
  // is dropped: only the local user answers it.
  void control_begin(BeginRequest request, std::string owner, std::function<void(Result<bool>)> answer);
  // remote_input, from any thread: "invalid", "inactive", "controller" or "expired". An
  // accepted event the channel cannot take (a burst beyond 512 commands, a text beyond the
  // kQueuedTextLimit characters that may wait) is shed, and the answer is still null; so is
  // the session's input while a consent dialog holds it (nothing of it is injected).
  Status remote_input(const std::string& controller, const core::Json& ev);

  // On the main thread:
  nlohmann::ordered_json control_status() const;
  void control_end();
  void control_stop(const std::string& caller_label);
  void stop_remote_control(std::string_view reason);
  std::optional<ControlSession> control_session_snapshot() const;

  Control& control() { return control_; }

 private:
  struct ConsentOpen;

  void begin_on_main(BeginRequest request, std::string owner, std::function<void(Result<bool>)> answer);
  void start_session(const BeginRequest& request, const std::string& owner, const ControlDisplay& display);
  std::optional<ControlSession> take_control_session();
  void close_control_ui();
  void emit_control_stop(const std::string& owner, std::string_view reason);
  void open_banner(const ControlDisplay& display, const std::string& name);
  Status take_stop_shortcut();
  void release_stop_shortcut();
  void hold_input();
  void consent_closed();
  void schedule_watchdog(std::uint64_t id);
  void watchdog_tick(std::uint64_t id);
  void end_idle_session(const ControlSession& session);
  // Logs the first text of a run that was shed; a queued text ends the run.
  void note_text_shed(bool shed);
  std::string text(std::string_view key) const;
  // Runs `task` on the main thread, unless this object is gone by then.
  void on_main(std::function<void()> task);

  ControlServices s_;
  Control control_;
  const bool injection_supported_;
  const std::optional<std::string> injection_reason_;
  bool shortcut_registered_ = false;  // main thread only
  std::atomic<bool> text_shedding_{false};
  // Alive while a consent dialog shows: its callback holds it until the answer, or until the
  // dialog goes without one. Main thread only.
  std::weak_ptr<ConsentOpen> consent_shown_;
  std::shared_ptr<bool> alive_;       // closures on the loop hold it weakly
};

}  // namespace varnisk::meetings
