#pragma once
// The tray icon "main-tray" while the program runs: builds its menu from the
// State, relabels the status, sync and toggle items (at once when asked, and
// at 5 s ticks), keeps the tooltip and the icon with the unread mark, and turns
// menu picks into the program's actions.
//
// When whatever changes the relabel's inputs says so (inputs_changed), the 5 s
// ticks keep their schedule but only the first tick after a change relabels:
// a tick with nothing changed would set the same labels, so the main thread
// is not woken for it.
//
// The platform tray lives on the main thread. Callers on other threads never
// wait for it: the labels are computed first, from short copies under each
// record's own lock, and then one closure carries them to the main thread.
// Nothing here holds a lock while the main thread works.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/png_image.h"
#include "office/file_actions.h"
#include "platform/main_loop.h"
#include "platform/tray.h"
#include "shell/app_windows.h"
#include "shell/start_at_sign_in.h"
#include "shell/main_window.h"
#include "state/running_session.h"
#include "state/tray_refresh.h"
#include "shell/program_places.h"
#include "shell/tray_icon.h"
#include "state/state.h"
#include "sync/loop/sync_control.h"
#include "tray/account_switch.h"
#include "tray/tray_menu.h"
#include "update/update_control.h"

namespace varnisk::tray {

inline constexpr std::chrono::seconds kTrayRefreshInterval{5};

// What the menu shows and what its items reach, each through its owner's seam.
// Every item runs on the main thread.
struct TrayParts {
  shell::MainWindow& main_window;  // "show", the settings page
  shell::AppWindows& windows;      // the links of compose, chat, calendar
  shell::ProgramPlaces& places;    // the sync and log folders, about
  shell::StartAtSignIn& autostart;
  sync::SyncControl& sync;         // the pairs' statuses, the restart after a pause change
  office::FileActions& files;      // open a file, save a local copy
  AccountSwitch& accounts;
  update::UpdateControl& updates;  // the two update items: their labels and what they start
  const state::RunningSession& session;   // whether an account session runs
  // True when every change of what the status, sync and toggle items show is announced
  // through TrayController::inputs_changed; false: the 5 s relabel runs at every tick.
  bool changes_announced = false;
};

class TrayController final : public state::TrayRefresh, public shell::TrayIcon {
 public:
  // The menu quits `loop` with code 0.
  TrayController(state::State& state, platform::Tray& tray, platform::MainLoop& loop);
  TrayController(const TrayController&) = delete;
  TrayController& operator=(const TrayController&) = delete;

  // Set-up, on the main thread, before create: what the menu shows and reaches. Until
  // then it shows no session, no pairs and start at sign-in off, and its items do nothing.
  void connect(TrayParts parts);
  // Set-up, on the main thread: the menu and the icon (tooltip "Varnisk Hub").
  Status create(std::optional<core::RgbaImage> default_icon);
  // Main thread, before the process image is replaced: the icon goes and leaves
  // nothing on disk. create brings it back.
  void remove();
  // Rebuilds the whole menu, then relabels it. Any thread.
  void refresh_tray() override;
  // Relabels the status line, the sync line and the sync toggle. Any thread.
  void update_tray() override;
  // Main thread: relabels at 5 s ticks on the main loop's clock until the loop ends
  // (every tick, or the tick after each announced change).
  void start_refresh_loop();
  // What the relabel shows may have changed: the next 5 s tick relabels. Any thread.
  void inputs_changed() override;
  // Relabels the two update items from the updater's labels. Any thread.
  void update_items_changed() override;

  // Main thread: the tooltip, and the icon from the brand (else the program's
  // own icon) with the unread mark when the count is not 0.
  void set_tooltip(const std::string& text) override;
  void show_unread_mark(std::uint32_t count) override;
  bool shown_by_desktop() const override;

  // A menu pick, on the main thread.
  void on_menu_event(const std::string& id);
  // Sets the sync pause, stores it, restarts the pair loops and relabels.
  void set_sync_paused(bool paused);

  TrayInputs inputs() const;

 private:
  void apply_labels(const TrayLabels& labels);
  void refresh_loop_tick();
  void arm_announced_tick();
  void announced_tick();
  void run_file_action(const std::string& id);
  void toggle_autostart();
  void switch_to_account_item(const std::string& id);
  SyncView sync_view() const;
  std::optional<UpdateItems> update_items() const;

  state::State& state_;
  platform::Tray& tray_;
  platform::MainLoop& loop_;
  std::optional<TrayParts> parts_;  // set once at connect, on the main thread, before the tray exists
  std::optional<core::RgbaImage> default_icon_;  // written once at create, on the main thread
  // Closures may arrive out of order when several threads compute at once:
  // only a newer computation may overwrite what an older one set.
  std::atomic<std::uint64_t> next_labels_{0};
  std::uint64_t applied_labels_ = 0;  // main thread only
  std::optional<TrayLabels> shown_labels_;  // main thread only
  std::atomic<std::uint64_t> next_menu_{0};
  std::uint64_t applied_menu_ = 0;  // main thread only
  // Announced changes: set from the change until its tick relabels.
  std::atomic<bool> changed_{false};
  std::optional<std::chrono::steady_clock::time_point> ticks_from_;  // main thread only: the schedule's start
  bool tick_armed_ = false;                                          // main thread only
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);       // closures hold it weakly
};

}  // namespace varnisk::tray
