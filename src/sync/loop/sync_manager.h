#pragma once
// The sync manager: which pairs run, one loop per running pair, stopping loops, and the
// per-pair status pages and the tray show. Its functions run synchronously (page commands,
// session start and stop, exit), never from a pass.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "notify/notices.h"
#include "platform/fs_watcher.h"
#include "state/device_name.h"
#include "state/state.h"
#include "state/tray_refresh.h"
#include "sync/loop/loop_signals.h"
#include "sync/loop/loop_timers.h"
#include "sync/loop/pair_loop.h"
#include "sync/loop/sync_control.h"
#include "sync/engine/rate_limiter.h"
#include "sync/loop/sync_record.h"

namespace varnisk::sync {

// What one pass of a pair is given by its loop.
struct PassRequest {
  state::SyncPair pair;
  net::HubApi api;
  std::filesystem::path state_file;
  std::string device_name;
  MassDeleteDecision decision = MassDeleteDecision::None;
  std::function<bool()> cancelled = nullptr;  // true once the pair's loop is stopped
};

// The sync part of the application state: the shared record, the wake-up of all waiting
// loops, the two bandwidth buckets of the process and what loops run on.
struct SyncContext {
  explicit SyncContext(const core::Clock& clock) : up(clock), down(clock) {}
  // Loops hold the record; the record's handles hold the loops.
  ~SyncContext();
  SyncContext(const SyncContext&) = delete;
  SyncContext& operator=(const SyncContext&) = delete;

  std::shared_ptr<SharedSyncRecord> record = std::make_shared<SharedSyncRecord>();
  std::shared_ptr<WakeNotifier> wake = std::make_shared<WakeNotifier>();
  RateLimiter up;
  RateLimiter down;
  SteadyPacer pacer;
  // Filled by the program before the first session starts.
  std::shared_ptr<LoopTimers> timers;
  std::shared_ptr<platform::FsWatcher> watcher;  // none: every pair is scan only
  notify::Notices* notices = nullptr;  // none: the loops raise no notices
  // One pass; unset: the engine on the pair's folder and the account's drive (run_pair_pass_on_drive).
  std::function<PairPassResult(const PassRequest&)> run_pass;
  std::shared_ptr<state::DeviceName> device_name;  // none: this process's (state::ProcessDeviceName)
  // Told its inputs changed whenever what sync_pair_statuses reports may have changed (a loop
  // published, loops or the access changed); from any thread, never under the record's lock.
  // None: nobody is told.
  state::TrayRefresh* tray = nullptr;
};

// A pass on the real folder and drive: the scan on the blocking pool.
PairPassResult run_pair_pass_on_drive(SyncContext& sync, const state::Managed& policy, std::uint8_t language,
                                      const PassRequest& request);

// The folder of the pair-state files: "sync" in the data folder.
std::filesystem::path pair_state_folder(const state::State& state);

// The account's server and access, installed when its session starts.
void install_sync_account(SyncContext& sync, const std::string& server, net::HubApi api);
void start_sync_manager(state::State& state, SyncContext& sync);
// Every loop is told to stop and the account's access is dropped; nothing waits.
void stop_account_sync(SyncContext& sync);
// Takes the pair's loop out and stops it; `after_end` runs once the loop has ended (at
// once when none ran), so its state file is never removed under a running pass.
// Whoever changes the statuses in `after_end` tells `SyncContext::tray`.
void remove_pair_loop(SyncContext& sync, const std::string& id, std::function<void()> after_end);

SyncStatusList sync_pair_statuses(const state::State& state, SyncContext& sync);


}  // namespace varnisk::sync
