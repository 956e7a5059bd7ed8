#pragma once
// One sync pair's loop: a task on the async runtime that starts the pair's watcher, then
// passes, publishes the outcome and waits for the next reason to pass (its timer, the
// wake-up of all loops, the watcher after a quiet second and the spacing, or its stop).
// A state machine with one function per state; every wait is a timer on the injected
// clock, so no thread is held between passes; the pass runs on the blocking pool.
// Failures never end it; only stop() does.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "notify/notices.h"
#include "state/device_name.h"
#include "state/settings.h"
#include "state/tray_refresh.h"
#include "sync/loop/fs_watch.h"
#include "sync/loop/loop_signals.h"
#include "sync/loop/loop_timers.h"
#include "sync/engine/pair_pass.h"
#include "sync/loop/sync_record.h"

namespace varnisk::sync {

// What a loop asks of its pair: its folder, its watcher and its passes. The sync manager gives
// the real pair; tests give a fake.
class PairWork {
 public:
  virtual ~PairWork() = default;
  // Runs on the blocking pool; may fail by throwing (the start is then scan only, reason 2).
  virtual WatchStart start_watcher() = 0;
  // One pass with the decision and the device name; loads and saves the pair state. `cancelled`
  // turns true once the loop is stopped or sync paused: the pass's transfers under way then end,
  // and the pass ends (`SyncError::Kind::Stopped`) before its next request or file change.
  virtual PairPassResult run_pass(MassDeleteDecision decision, const std::string& device,
                                  std::function<bool()> cancelled) = 0;
  // The pair's local folder is there (a failed watcher is started again only then).
  virtual bool local_folder_exists() = 0;
  // Runs on the blocking pool before each pass: the folder of an earlier pair that this pair's
  // folder overlaps (links resolved), or none. While there is one, the pair does not pass.
  virtual std::optional<std::string> overlapping_pair() = 0;
};

struct PairLoopServices {
  std::shared_ptr<LoopTimers> timers;
  std::shared_ptr<SharedSyncRecord> record;
  std::shared_ptr<WakeNotifier> wake;
  std::shared_ptr<PairWork> pair;
  std::function<bool()> global_paused;  // read at every wake-up
  std::shared_ptr<state::DeviceName> device_name;  // none: "masaustu"
  notify::Notices* notices = nullptr;  // none: no conflict, mass-delete or missing-folder notices
  state::TrayRefresh* tray = nullptr;  // told its inputs changed after each write of the pair's status
};

struct PairLoopInputs {
  state::SyncPair pair;
  bool watcher_allowed = true;
  std::uint8_t language = 0;
};

class PairLoop : public std::enable_shared_from_this<PairLoop> {
 public:
  enum class Step { Start, AwaitPrevious, StartWatcher, WakeUp, CheckFolder, Pass, Wait, Quiet, Spacing, Stop, Suspend, Done };
  enum class Source { Timer, Wake, Watcher, Stop };

  using Duration = std::chrono::steady_clock::duration;

  static constexpr auto kPausedWait = std::chrono::seconds{3600};
  static constexpr auto kBusyWait = std::chrono::seconds{5};
  static constexpr auto kIdleWait = std::chrono::seconds{20};
  static constexpr auto kLargeIdleWait = std::chrono::seconds{60};
  static constexpr std::size_t kLargeBase = 20001;
  static constexpr auto kErrorWait = std::chrono::seconds{60};
  static constexpr auto kSignedOutWait = std::chrono::seconds{3600};
  static constexpr auto kEventsRefresh = std::chrono::seconds{600};
  static constexpr auto kQuietSecond = std::chrono::seconds{1};
  static constexpr auto kQuietLimit = std::chrono::seconds{10};
  static constexpr auto kSpacingLimit = std::chrono::seconds{30};
  static constexpr auto kWatcherRetry = std::chrono::seconds{599};
  static constexpr std::size_t kConflictsKept = 10;

  // `previous` is the pair's earlier loop, if any: the first pass waits for its end.
  static std::shared_ptr<PairLoop> create(PairLoopInputs inputs, PairLoopServices services,
                                          std::shared_ptr<PairLoop> previous);
  ~PairLoop();

  void start();
  // The stop signal: seen at the next wake-up; a pass that runs ends before its next request or
  // file change (a transfer under way is cut), and its state is saved as far as it got.
  void stop();
  bool ended() const;
  // Calls `done` (on the ending thread, or at once) when the loop has ended.
  void when_ended(std::function<void()> done);

  const state::SyncPair& pair() const { return inputs_.pair; }
  std::uint32_t failure_count() const { return failures_; }
  Duration next_wait() const { return next_wait_; }

 private:
  PairLoop(PairLoopInputs inputs, PairLoopServices services, std::shared_ptr<PairLoop> previous);

  void run(Step step);
  Step step(Step current);
  Step start_loop();
  Step await_previous();
  Step start_watcher();
  Step wake_up();
  Step check_folder();
  Step pass();
  Step wait();
  Step quiet();
  Step spacing();
  Step stop_loop();

  // The loop was stopped, or sync paused: a running pass ends early.
  bool told_to_end() const;
  void after_stopped_pass(const PairPassResult& result, std::optional<bool> decision, SteadyTime started);
  void after_pass(const PairPassResult& result, SteadyTime started);
  void on_outcome(const PairPassResult& result, SteadyTime started);
  void on_failure(const SyncError& error);
  void on_overlap(const std::string& other);
  void apply_events_refresh();
  void publish(const std::function<void(PairRuntime&)>& change);
  // Waits for the first of `sources` (and the timer when `deadline` is set); returns Suspend.
  Step suspend_until(std::optional<SteadyTime> deadline, std::vector<Source> sources,
                     std::function<Step(Source)> next);
  void claim(std::uint64_t token, Source source);
  void finish_wait();
  void resume(Step next);

  PairLoopInputs inputs_;
  PairLoopServices services_;
  std::shared_ptr<PairLoop> previous_;

  std::atomic<bool> stop_requested_{false};
  PendingNotice stop_notice_;

  // Loop state, touched only by the running step.
  std::string device_;
  WatchStart watch_;
  SteadyTime watch_started_{};
  std::uint32_t failures_ = 0;
  bool root_notice_shown_ = false;
  bool overlap_logged_ = false;  // the overlap was logged since the pair last passed
  std::optional<SteadyTime> last_success_start_;
  Duration last_pass_duration_{};
  std::size_t base_size_ = 0;
  bool events_mode_ = false;
  Duration next_wait_{};
  SteadyTime quiet_since_{};
  std::uint64_t quiet_events_ = 0;

  // The current wait: which sources are armed and who claims it.
  std::mutex wait_mutex_;
  std::uint64_t wait_token_ = 0;
  bool waiting_ = false;
  bool arming_ = false;
  std::optional<Source> claimed_;
  std::optional<std::uint64_t> timer_id_;
  std::optional<std::uint64_t> wake_id_;
  bool listening_watcher_ = false;
  bool listening_stop_ = false;
  std::function<Step(Source)> on_wait_end_;

  mutable std::mutex end_mutex_;
  bool ended_ = false;
  std::vector<std::function<void()>> on_end_;
};

// The next wait after a failed pass, and its status text; `failures` is raised for outages
// and for local (io) failures.
struct FailureRule {
  std::string state;
  PairLoop::Duration wait;
};
FailureRule failure_rule(const SyncError& error, std::uint32_t& failures);

}  // namespace varnisk::sync
