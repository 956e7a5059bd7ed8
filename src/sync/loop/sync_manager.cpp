/*
 * Starts, replaces and stops one loop per wanted pair, gives each loop its work on the real folder
 * and drive, and reports the pairs' statuses. A session first installs the server and its access
 * in the shared record; start_sync_manager then compares the stored pairs with the running loops
 * and can be repeated after a settings change. Loops are picked and swapped under the record's
 * lock, but stopped and started after it is released. A replaced loop stays reachable through
 * `latest` until its successor takes its place, which is how the successor knows whose end to wait
 * for.
 */
#include "sync/loop/sync_manager.h"

#include <atomic>
#include <future>

#include "state/device_name.h"
#include "state/policy.h"
#include "sync/engine/drive_transport.h"
#include "sync/loop/pair_folders.h"
#include "sync/store/pair_state_file.h"
#include "sync/store/state_folder.h"
#include "sync/engine/rooted_fs.h"

namespace varnisk::sync {
namespace {

// Decides whether a running loop is kept: a difference that operator== sees makes
// start_sync_manager replace the loop, because a loop works on the copy of the pair it was created
// with.
bool same_pair(const state::SyncPair& a, const state::SyncPair& b) { return a == b; }

// Refuses every request once the pass is told to end: nothing more of a stopped or paused pair
// reaches the drive, however deep inside a step (an upload's chunks, a listing's pages) it is.
class StoppableDrive final : public DriveTransport {
 public:
  StoppableDrive(DriveTransport& inner, std::function<bool()> stopped) : inner_(inner), stopped_(std::move(stopped)) {}
  // The check comes before each request, so one already handed to `inner_` is not cut here. With
  // an empty `stopped_` nothing is refused.
  Result<net::HttpResponse> send(const net::HttpRequest& request) override {
    if (stopped_ && stopped_()) return fail(std::string("istek gönderilmedi: eşitleme durduruldu"));
    return inner_.send(request);
  }

 private:
  DriveTransport& inner_;
  std::function<bool()> stopped_;
};

// Runs the scan on the blocking pool and waits for it; a job the pool dropped is a failure.
ScanRunner blocking_scan(LoopTimers& timers) {
  // The two result layers differ: the inner one is the scan's own success or error, the outer one
  // fails when the job threw. `timers` is captured by reference and must outlive the runner.
  return [&timers](std::function<Result<LocalScan, std::string>()> job) -> Result<Result<LocalScan, std::string>, std::string> {
    auto promise = std::make_shared<std::promise<Result<LocalScan, std::string>>>();
    auto future = promise->get_future();
    timers.run_blocking([promise, job = std::move(job)] {
      try {
        promise->set_value(job());
      } catch (...) {
        // Carries the exception to the waiting thread, where get() throws it again and the
        // handlers below turn it into the outer failure.
        promise->set_exception(std::current_exception());
      }
    });
    try {
      return future.get();
    } catch (const std::exception& e) {
      return fail(std::string(e.what()));
    } catch (...) {
      return fail(std::string("scan failed"));
    }
  };
}

// A pair of the settings as its loop sees it: its folder on disk, the watcher service, the
// settings' other pairs, and passes against the account's drive.
class ConfiguredPair final : public PairWork {
 public:
  // `state` and `sync` are kept by reference and must outlive the loop, while the pair and the
  // access are copies. The ignore list is compiled once, from `pair_.ignore` since the parameter
  // has been moved from by then; this relies on `pair_` being declared before `ignore_`.
  ConfiguredPair(state::State& state, SyncContext& sync, state::SyncPair pair, net::HubApi api,
                 std::filesystem::path state_file)
      : state_(state),
        sync_(sync),
        pair_(std::move(pair)),
        api_(std::move(api)),
        state_file_(std::move(state_file)),
        watcher_(sync.watcher),
        ignore_(compile_ignore_list(state.managed.sync_ignore, pair_.ignore)) {}

  WatchStart start_watcher() override {
    if (!watcher_) return new_scan_only_watch(ScanOnlyReason::Managed);
    return start_fs_watcher(*watcher_, std::filesystem::path(pair_.local), ignore_);
  }

  PairPassResult run_pass(MassDeleteDecision decision, const std::string& device,
                          std::function<bool()> cancelled) override {
    // At the loop's first pass no earlier loop of the pair runs: what a cut-short save left goes.
    if (!started_.exchange(true)) remove_leftover_temp_files(state_file_);
    // `cancelled` travels in the request, so a replacement `run_pass` also gets it and has to
    // watch it itself.
    PassRequest request{pair_, api_, state_file_, device, decision, std::move(cancelled)};
    if (!sync_.run_pass) return run_pair_pass_on_drive(sync_, state_.managed, state_.ui_language, request);
    return sync_.run_pass(request);
  }

  // The error_code overload keeps a failed lookup from throwing; an error counts as no folder, and
  // so does a plain file at that path.
  bool local_folder_exists() override {
    std::error_code error;
    return std::filesystem::is_directory(std::filesystem::path(pair_.local), error);
  }

  std::optional<std::string> overlapping_pair() override {
    // Copies the list so the settings are not locked during the overlap check. Reading it on each
    // call lets a kept loop notice pairs added or removed since it started.
    const auto pairs = state_.settings.with([](const state::Settings& s) { return s.sync.pairs; });
    return overlapping_earlier_pair(pairs, pair_);
  }

 private:
  state::State& state_;
  SyncContext& sync_;
  const state::SyncPair pair_;
  const net::HubApi api_;
  const std::filesystem::path state_file_;
  const std::shared_ptr<platform::FsWatcher> watcher_;
  const IgnoreList ignore_;
  std::atomic<bool> started_{false};
};

std::shared_ptr<PairLoop> make_loop(state::State& state, SyncContext& sync, const state::SyncPair& pair,
                                    const net::HubApi& api, std::shared_ptr<PairLoop> previous) {
  PairLoopInputs inputs;
  inputs.pair = pair;
  // A policy that is not set allows the watcher, but without a watcher service the answer is still
  // false.
  inputs.watcher_allowed = state.managed.sync_watcher.value_or(true) && sync.watcher != nullptr;
  inputs.language = state.ui_language;

  PairLoopServices services;
  services.timers = sync.timers;
  services.record = sync.record;
  services.wake = sync.wake;
  services.pair = std::make_shared<ConfiguredPair>(state, sync, pair, api,
                                                   pair_state_file_path(pair_state_folder(state), pair.id));
  // Reads the live settings on each call, unlike the copied pair: the global pause is not part of
  // the pair, so changing it does not replace a loop.
  services.global_paused = [&state] { return state.settings.with([](const state::Settings& s) { return s.sync.paused; }); };
  services.device_name = sync.device_name ? sync.device_name : std::make_shared<state::ProcessDeviceName>();
  services.notices = sync.notices;
  services.tray = sync.tray;
  return PairLoop::create(std::move(inputs), std::move(services), std::move(previous));
}

}  // namespace

SyncContext::~SyncContext() {
  // Breaks the ownership cycle: the record holds loops through both maps and each loop's services
  // hold the record. Clearing only one map would leave loops that the other still holds.
  record->with([](SyncRecord& r) {
    r.loops.clear();
    r.latest.clear();
  });
}

PairPassResult run_pair_pass_on_drive(SyncContext& sync, const state::Managed& policy, std::uint8_t language,
                                      const PassRequest& request) {
  // `fs`, `hub` and `drive` live on this stack frame and are used through `services`, so nothing
  // may keep them after run_pair_pass returns.
  RootedFs fs{std::filesystem::path(request.pair.local)};
  HubDriveTransport hub(request.api);
  StoppableDrive drive(hub, request.cancelled);
  // The rate limiters and the pacer belong to the context, so passes of different pairs share one
  // budget. `cancelled` goes in here as well as into the drive, so the pass can also end between
  // steps that send no request.
  PassServices services{drive, fs, sync.timers->clock(), sync.up, sync.down, sync.pacer, blocking_scan(*sync.timers), {},
                        request.cancelled};
  return run_pair_pass(request.state_file, services,
                       pair_inputs_for(request.pair, policy, request.device_name, language, request.decision));
}

std::filesystem::path pair_state_folder(const state::State& state) { return state.data_dir / "sync"; }

void install_sync_account(SyncContext& sync, const std::string& server, net::HubApi api) {
  sync.record->with([&](SyncRecord& record) {
    record.shared.server = server;
    record.shared.api = std::move(api);
  });
  if (sync.tray) sync.tray->inputs_changed();
}

void start_sync_manager(state::State& state, SyncContext& sync) {
  const state::SyncSettings settings = state.settings.with([](const state::Settings& s) { return s.sync; });
  // Set on the shared limiters before loops are compared, so new limits also reach loops that are
  // kept.
  sync.up.set_kbps(state::effective_sync_limit(state.managed.sync_max_up_kbps, settings.up_kbps));
  sync.down.set_kbps(state::effective_sync_limit(state.managed.sync_max_down_kbps, settings.down_kbps));

  std::vector<std::shared_ptr<PairLoop>> started;
  std::vector<std::shared_ptr<PairLoop>> stopped;
  sync.record->with([&](SyncRecord& record) {
    std::vector<state::SyncPair> wanted;
    // Without access, timers or permission by policy `wanted` stays empty, and the loop below then
    // stops every running pair.
    if (!state.managed.disable_sync && record.shared.api && sync.timers) {
      for (const auto& pair : settings.pairs) {
        if (pair.server == record.shared.server) wanted.push_back(pair);
      }
    }
    // With a and b running and a changed b plus a new c wanted, a and b are both stopped; b then
    // gets a new loop that has the old one as `previous`, and c gets one with none.
    for (auto it = record.loops.begin(); it != record.loops.end();) {
      const auto match = std::find_if(wanted.begin(), wanted.end(), [&](const auto& p) { return p.id == it->first; });
      if (match != wanted.end() && same_pair(*match, it->second.pair)) {
        ++it;
        continue;
      }
      stopped.push_back(it->second.loop);
      it = record.loops.erase(it);
    }
    for (const auto& pair : wanted) {
      // Skips kept loops, and also a second wanted pair with an id already handled.
      if (record.loops.contains(pair.id)) continue;
      auto previous = record.latest[pair.id];
      auto loop = make_loop(state, sync, pair, *record.shared.api, std::move(previous));
      record.loops[pair.id] = LoopHandle{pair, loop};
      record.latest[pair.id] = loop;
      started.push_back(loop);
    }
  });
  for (auto& loop : stopped) loop->stop();
  for (auto& loop : started) loop->start();
  // Kept loops were not restarted, so they must be woken to see a changed global pause before
  // their timer runs out.
  sync.wake->notify_all();
  if (sync.tray) sync.tray->inputs_changed();  // the pairs or the pause may have changed
}

void stop_account_sync(SyncContext& sync) {
  std::vector<std::shared_ptr<PairLoop>> stopped;
  sync.record->with([&](SyncRecord& record) {
    for (auto& [id, handle] : record.loops) stopped.push_back(handle.loop);
    // `latest` is left alone: if the account starts again while an old pass is still ending, the
    // new loop finds it there and waits.
    record.loops.clear();
    record.shared.api.reset();
  });
  for (auto& loop : stopped) loop->stop();
  if (sync.tray) sync.tray->inputs_changed();
}

void remove_pair_loop(SyncContext& sync, const std::string& id, std::function<void()> after_end) {
  std::shared_ptr<PairLoop> last = sync.record->with([&](SyncRecord& record) {
    record.loops.erase(id);
    auto it = record.latest.find(id);
    if (it == record.latest.end()) return std::shared_ptr<PairLoop>();
    // Taken from `latest`, not `loops`, since a loop that was already told to stop may still be in
    // a pass.
    auto loop = std::move(it->second);
    record.latest.erase(it);
    return loop;
  });
  if (!last) {
    after_end();
    return;
  }
  last->stop();
  // Called outside the record's lock because `after_end` may run at once on this thread, and the
  // one AccountSync::remove passes locks the record itself.
  last->when_ended(std::move(after_end));
}

SyncStatusList sync_pair_statuses(const state::State& state, SyncContext& sync) {
  const state::SyncSettings settings = state.settings.with([](const state::Settings& s) { return s.sync; });
  const std::string server = state::server_base_url(state).value_or("");
  SyncStatusList list;
  list.paused = settings.paused;
  sync.record->with([&](SyncRecord& record) {
    for (const auto& pair : settings.pairs) {
      if (pair.server != server) continue;
      SyncPairStatus status{pair.id, pair.local, pair.remote_name, "", {}};
      const auto runtime = record.shared.runtime.find(pair.id);
      if (runtime != record.shared.runtime.end()) status.runtime = runtime->second;
      // A pause wins over what the loop last published: a pair whose runtime says
      // "waiting_decision" shows "paused" while either pause is on. A pair with no published state
      // shows "idle" with access and "signed_out" without.
      if (pair.paused || settings.paused) status.state = "paused";
      else if (!status.runtime.state.empty()) status.state = status.runtime.state;
      else status.state = record.shared.api ? "idle" : "signed_out";
      list.pairs.push_back(std::move(status));
    }
  });
  return list;
}

}  // namespace varnisk::sync
