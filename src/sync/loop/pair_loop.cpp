#include "sync/loop/pair_loop.h"

#include <algorithm>

#include "core/log.h"
#include "core/time_format.h"
#include "state/texts.h"

namespace varnisk::sync {
namespace {

constexpr std::string_view kLogTarget = "varnisk::sync";

std::string outcome_line(const PassOutcome& o) {
  std::string line = "tur: +" + std::to_string(o.uploaded) + " yüklendi, +" + std::to_string(o.downloaded) +
                     " indirildi, " + std::to_string(o.moved) + " taşındı, " + std::to_string(o.local_deletes) +
                     " yerel / " + std::to_string(o.remote_deletes) + " uzak silme, " +
                     std::to_string(o.conflicts.size()) + " çakışma";
  // Drive deletions the pass did not send because the drive changed the node meanwhile.
  if (o.held_back) line += ", " + std::to_string(o.held_back) + " uzak silme bekletildi";
  return line;
}

bool did_work(const PassOutcome& o) {
  return o.uploaded || o.downloaded || o.local_deletes || o.remote_deletes || o.moved || !o.conflicts.empty();
}

bool is_stopped(const Result<PassOutcome, SyncError>& outcome) {
  return !outcome.ok() && outcome.error().kind == SyncError::Kind::Stopped;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// 10, 20, 40, 80, 160 seconds for the first five failures in a row, then 300.
PairLoop::Duration back_off(std::uint32_t& failures) {
  if (failures < 64) ++failures;
  const auto wait = std::chrono::seconds{5} * (std::int64_t{1} << std::min<std::uint32_t>(failures, 6));
  return std::min<PairLoop::Duration>(wait, std::chrono::seconds{300});
}

}  // namespace

FailureRule failure_rule(const SyncError& error, std::uint32_t& failures) {
  using Kind = net::HubError::Kind;
  const net::HubError* hub = hub_error_of(error);
  if (hub && hub->kind == Kind::Unauthorized) return {"signed_out", PairLoop::kSignedOutWait};
  if (hub && is_outage(*hub)) return {"offline", back_off(failures)};
  // A local failure (a full disk, a folder that cannot be written) seldom clears within a
  // minute: it counts like an outage, never waiting less than an error does.
  if (error.kind == SyncError::Kind::Io)
    return {"error", std::max<PairLoop::Duration>(PairLoop::kErrorWait, back_off(failures))};
  return {"error", PairLoop::kErrorWait};
}

std::shared_ptr<PairLoop> PairLoop::create(PairLoopInputs inputs, PairLoopServices services,
                                           std::shared_ptr<PairLoop> previous) {
  return std::shared_ptr<PairLoop>(new PairLoop(std::move(inputs), std::move(services), std::move(previous)));
}

PairLoop::PairLoop(PairLoopInputs inputs, PairLoopServices services, std::shared_ptr<PairLoop> previous)
    : inputs_(std::move(inputs)), services_(std::move(services)), previous_(std::move(previous)) {}

PairLoop::~PairLoop() = default;

void PairLoop::start() { resume(Step::Start); }

void PairLoop::stop() {
  stop_requested_.store(true);
  stop_notice_.notify();
}

bool PairLoop::ended() const {
  std::lock_guard lock(end_mutex_);
  return ended_;
}

void PairLoop::when_ended(std::function<void()> done) {
  {
    std::lock_guard lock(end_mutex_);
    if (!ended_) {
      on_end_.push_back(std::move(done));
      return;
    }
  }
  done();
}

void PairLoop::resume(Step next) {
  services_.timers->post([self = shared_from_this(), next] { self->run(next); });
}

void PairLoop::run(Step s) {
  while (s != Step::Suspend && s != Step::Done) s = step(s);
}

PairLoop::Step PairLoop::step(Step current) {
  switch (current) {
    case Step::Start: return start_loop();
    case Step::AwaitPrevious: return await_previous();
    case Step::StartWatcher: return start_watcher();
    case Step::WakeUp: return wake_up();
    case Step::CheckFolder: return check_folder();
    case Step::Pass: return pass();
    case Step::Wait: return wait();
    case Step::Quiet: return quiet();
    case Step::Spacing: return spacing();
    case Step::Stop: return stop_loop();
    case Step::Suspend:
    case Step::Done: return current;
  }
  return Step::Done;
}

PairLoop::Step PairLoop::start_loop() {
  device_ = services_.device_name ? services_.device_name->device_name() : std::string("masaustu");
  return Step::AwaitPrevious;
}

PairLoop::Step PairLoop::await_previous() {
  auto previous = std::move(previous_);
  if (!previous || previous->ended()) return Step::StartWatcher;
  // The old loop of this pair may be in a pass on the same folder and state file.
  previous->when_ended([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->resume(Step::StartWatcher);
  });
  return Step::Suspend;
}

PairLoop::Step PairLoop::start_watcher() {
  watch_started_ = services_.timers->clock().steady_now();
  if (!inputs_.watcher_allowed) {
    watch_ = new_scan_only_watch(ScanOnlyReason::Managed);
    return Step::WakeUp;
  }
  watch_ = WatchStart{};  // releases the old watcher, which joins its thread
  services_.timers->run_blocking([self = shared_from_this()] {
    WatchStart started;
    try {
      started = self->services_.pair->start_watcher();
    } catch (...) {
      started = new_scan_only_watch(ScanOnlyReason::Failed);
    }
    self->services_.timers->post([self, started = std::make_shared<WatchStart>(std::move(started))]() mutable {
      self->watch_ = std::move(*started);
      self->run(Step::WakeUp);
    });
  });
  return Step::Suspend;
}

PairLoop::Step PairLoop::wake_up() {
  if (stop_requested_.load()) return Step::Stop;
  const auto now = services_.timers->clock().steady_now();
  const bool watcher_failed =
      watch_.signal->stopped.load() || (!watch_.is_running() && watch_.reason == ScanOnlyReason::Failed);
  if (watcher_failed && inputs_.watcher_allowed &&
      std::chrono::floor<std::chrono::seconds>(now - watch_started_) > kWatcherRetry &&
      services_.pair->local_folder_exists()) {
    return Step::StartWatcher;
  }
  const std::string mode = watch_mode_text(watch_);
  events_mode_ = mode == "events";
  publish([&](PairRuntime& r) { r.watch = mode; });
  const bool paused = inputs_.pair.paused || (services_.global_paused && services_.global_paused());
  if (paused) {
    publish([](PairRuntime& r) { r.state = "paused"; });
    next_wait_ = kPausedWait;
    return Step::Wait;
  }
  // The pass scans everything: what the watcher saw so far needs no wake-up of its own.
  watch_.signal->changed.store(false);
  watch_.signal->rescan.store(false);
  watch_.signal->wake.clear();
  return Step::CheckFolder;
}

// Two pairs on overlapping folders would take each other's files: only the earlier one passes.
// Links may change at any time, so the folders are compared anew before every pass.
PairLoop::Step PairLoop::check_folder() {
  services_.timers->run_blocking([self = shared_from_this()] {
    auto other = std::make_shared<std::optional<std::string>>(self->services_.pair->overlapping_pair());
    self->services_.timers->post([self, other] {
      if (!other->has_value()) {
        self->overlap_logged_ = false;
        // Stopped or paused meanwhile: the wake-up ends the loop or finds it paused.
        self->run(self->told_to_end() ? Step::WakeUp : Step::Pass);
        return;
      }
      self->on_overlap(**other);
      self->run(Step::Wait);
    });
  });
  return Step::Suspend;
}

void PairLoop::on_overlap(const std::string& other) {
  if (!std::exchange(overlap_logged_, true)) {
    core::log_warn(kLogTarget, "eşitleme çifti başlatılmadı, klasörü başka bir çiftinkiyle çakışıyor: " +
                                   inputs_.pair.local + " ile " + other);
  }
  next_wait_ = kErrorWait;
  publish([&](PairRuntime& r) {
    r.state = "error";
    r.last_error = "overlap: " + other;
  });
}

PairLoop::Step PairLoop::pass() {
  publish([](PairRuntime& r) { r.state = "syncing"; });
  const auto started = services_.timers->clock().steady_now();
  const std::optional<bool> decision = services_.record->with([&](SyncRecord& record) -> std::optional<bool> {
    auto& decisions = record.shared.decisions;
    const auto it = decisions.find(inputs_.pair.id);
    if (it == decisions.end()) return std::nullopt;
    const bool apply = it->second;
    decisions.erase(it);
    return apply;
  });
  const MassDeleteDecision given =
      !decision ? MassDeleteDecision::None : (*decision ? MassDeleteDecision::Apply : MassDeleteDecision::Refuse);
  // The pass blocks on the server and the disk: it runs on the blocking pool.
  services_.timers->run_blocking([self = shared_from_this(), decision, given, started] {
    // The loop outlives its pass (this job holds it), so the pass may ask it whether to end.
    auto cancelled = [loop = self.get()] { return loop->told_to_end(); };
    auto result = std::make_shared<PairPassResult>(self->services_.pair->run_pass(given, self->device_, cancelled));
    self->services_.timers->post([self, result, decision, started] {
      if (is_stopped(result->outcome)) {
        self->after_stopped_pass(*result, decision, started);
        self->run(Step::WakeUp);
        return;
      }
      self->after_pass(*result, started);
      // Stopped or paused during the pass: the wake-up that told the other loops was missed.
      self->run(self->told_to_end() ? Step::WakeUp : Step::Wait);
    });
  });
  return Step::Suspend;
}

bool PairLoop::told_to_end() const {
  return stop_requested_.load() || (services_.global_paused && services_.global_paused());
}

// A pass told to end stopped before its next request or file change and kept its state as far
// as it got; the wake-up that follows ends the loop or finds it paused. An answer to held
// deletions it took goes back for the pass after the pause.
void PairLoop::after_stopped_pass(const PairPassResult& result, std::optional<bool> decision, SteadyTime started) {
  base_size_ = result.base_size;
  last_pass_duration_ = services_.timers->clock().steady_now() - started;
  core::log_info(kLogTarget, "eşitleme turu durduruldu: " + inputs_.pair.id);
  if (decision && !stop_requested_.load()) {
    services_.record->with([&](SyncRecord& record) { record.shared.decisions.try_emplace(inputs_.pair.id, *decision); });
  }
}

void PairLoop::after_pass(const PairPassResult& result, SteadyTime started) {
  base_size_ = result.base_size;
  last_pass_duration_ = services_.timers->clock().steady_now() - started;
  if (result.outcome.ok()) {
    on_outcome(result, started);
    apply_events_refresh();
  } else {
    on_failure(result.outcome.error());
  }
}

void PairLoop::on_outcome(const PairPassResult& result, SteadyTime started) {
  const PassOutcome& o = result.outcome.value();
  failures_ = 0;
  root_notice_shown_ = false;
  last_success_start_ = started;
  if (did_work(o) || o.held_back) core::log_info(kLogTarget, outcome_line(o));
  const auto text = [&](std::string_view key) { return std::string(state::localized_text(inputs_.language, key)); };
  for (const auto& name : o.conflicts) {
    if (services_.notices) services_.notices->show("sync-conflict", text("sync_conflict"), replace_all(text("sync_conflict_body"), "{name}", name));
  }
  if (o.waiting && services_.notices) services_.notices->show("sync-delete", text("sync_mass_delete"), text("sync_mass_delete_body"));
  const std::string now = core::format_rfc3339_utc(services_.timers->clock().now());
  publish([&](PairRuntime& r) {
    r.state = o.waiting ? "waiting_decision" : "idle";
    r.last_sync = now;
    // A state file that was refused is why the pass started afresh: the user hears of it first.
    if (!result.state_refused.empty()) r.last_error = result.state_refused;
    else r.last_error = o.errors.empty() ? std::nullopt : std::optional<std::string>(o.errors.front());
    r.pending = o.pending;
    r.uploaded += o.uploaded;
    r.downloaded += o.downloaded;
    r.pending_deletes = result.pending_deletes;
    r.read_only = o.read_only;
    r.conflicts.insert(r.conflicts.end(), o.conflicts.begin(), o.conflicts.end());
    if (r.conflicts.size() > kConflictsKept) {
      r.conflicts.erase(r.conflicts.begin(), r.conflicts.end() - static_cast<std::ptrdiff_t>(kConflictsKept));
    }
  });
  if (did_work(o) || o.pending != 0) next_wait_ = kBusyWait;
  else next_wait_ = base_size_ >= kLargeBase ? kLargeIdleWait : kIdleWait;
}

void PairLoop::on_failure(const SyncError& error) {
  const std::string text = sync_error_text(error);
  core::log_info(kLogTarget, "eşitleme turu başarısız: " + text);
  const FailureRule rule = failure_rule(error, failures_);
  next_wait_ = rule.wait;
  const bool root_missing = error.kind == SyncError::Kind::LocalMissing || error.kind == SyncError::Kind::RemoteMissing;
  if (root_missing && !root_notice_shown_) {
    root_notice_shown_ = true;
    if (services_.notices) {
      services_.notices->show("sync-root", std::string(state::localized_text(inputs_.language, "sync_root_missing")),
                              inputs_.pair.local);
    }
  }
  publish([&](PairRuntime& r) {
    r.state = rule.state;
    r.last_error = text;
  });
}

// An events-mode pair still passes at least every 600 s after its last normal pass, in case
// the watcher missed something. Only the wait after a normal pass is shortened: a failure's
// back-off stays as long as its rule says.
void PairLoop::apply_events_refresh() {
  if (!events_mode_ || !last_success_start_) return;
  const auto since = services_.timers->clock().steady_now() - *last_success_start_;
  const Duration left = std::max<Duration>(kEventsRefresh - since, std::chrono::seconds{1});
  next_wait_ = std::min(next_wait_, left);
}

PairLoop::Step PairLoop::wait() {
  std::vector<Source> sources{Source::Wake, Source::Stop};
  if (events_mode_) sources.push_back(Source::Watcher);
  const auto deadline = services_.timers->clock().steady_now() + next_wait_;
  return suspend_until(deadline, sources, [this](Source source) {
    if (source != Source::Watcher) return Step::WakeUp;
    quiet_since_ = services_.timers->clock().steady_now();
    return Step::Quiet;
  });
}

PairLoop::Step PairLoop::quiet() {
  quiet_events_ = watch_.signal->events.load();
  // Nothing but the second is awaited here, not even the stop signal.
  return suspend_until(services_.timers->clock().steady_now() + kQuietSecond, {}, [this](Source) {
    const auto now = services_.timers->clock().steady_now();
    if (watch_.signal->events.load() != quiet_events_ && now - quiet_since_ < kQuietLimit) return Step::Quiet;
    return Step::Spacing;
  });
}

PairLoop::Step PairLoop::spacing() {
  if (!last_success_start_) return Step::WakeUp;
  const auto gap = std::min<Duration>(4 * last_pass_duration_, kSpacingLimit);
  const auto until = *last_success_start_ + gap;
  if (services_.timers->clock().steady_now() >= until) return Step::WakeUp;
  return suspend_until(until, {Source::Stop}, [](Source) { return Step::WakeUp; });
}

PairLoop::Step PairLoop::stop_loop() {
  watch_ = WatchStart{};  // stops and joins a running watcher before the loop counts as ended
  std::vector<std::function<void()>> done;
  {
    std::lock_guard lock(end_mutex_);
    ended_ = true;
    done.swap(on_end_);
  }
  for (auto& f : done) f();
  return Step::Done;
}

void PairLoop::publish(const std::function<void(PairRuntime&)>& change) {
  services_.record->with([&](SyncRecord& record) { change(record.shared.runtime[inputs_.pair.id]); });
  if (services_.tray) services_.tray->inputs_changed();
}

PairLoop::Step PairLoop::suspend_until(std::optional<SteadyTime> deadline, std::vector<Source> sources,
                                       std::function<Step(Source)> next) {
  std::uint64_t token = 0;
  {
    std::lock_guard lock(wait_mutex_);
    token = ++wait_token_;
    waiting_ = true;
    arming_ = true;
    claimed_.reset();
    on_wait_end_ = std::move(next);
  }
  std::weak_ptr<PairLoop> weak = weak_from_this();
  auto claimer = [weak, token](Source source) {
    return [weak, token, source] {
      if (auto self = weak.lock()) self->claim(token, source);
    };
  };
  // A source may fire while the others are still being armed; the wait ends (and every
  // armed source is disarmed) only once all are armed.
  for (Source source : sources) {
    switch (source) {
      case Source::Wake: {
        const auto id = services_.wake->subscribe(claimer(Source::Wake));
        std::lock_guard lock(wait_mutex_);
        wake_id_ = id;
        break;
      }
      case Source::Watcher:
        listening_watcher_ = true;
        watch_.signal->wake.listen(claimer(Source::Watcher));
        break;
      case Source::Stop:
        listening_stop_ = true;
        stop_notice_.listen(claimer(Source::Stop));
        if (stop_requested_.load()) claimer(Source::Stop)();
        break;
      case Source::Timer: break;
    }
  }
  if (deadline) {
    const auto id = services_.timers->at(*deadline, claimer(Source::Timer));
    std::lock_guard lock(wait_mutex_);
    timer_id_ = id;
  }
  bool claimed = false;
  {
    std::lock_guard lock(wait_mutex_);
    arming_ = false;
    claimed = claimed_.has_value();
  }
  if (claimed) finish_wait();
  return Step::Suspend;
}

void PairLoop::claim(std::uint64_t token, Source source) {
  {
    std::lock_guard lock(wait_mutex_);
    if (!waiting_ || wait_token_ != token) return;
    waiting_ = false;
    claimed_ = source;
    if (arming_) return;  // the arming step ends the wait
  }
  finish_wait();
}

void PairLoop::finish_wait() {
  std::function<Step(Source)> next;
  std::optional<std::uint64_t> timer;
  std::optional<std::uint64_t> wake;
  Source source = Source::Timer;
  {
    std::lock_guard lock(wait_mutex_);
    next = std::move(on_wait_end_);
    timer = std::exchange(timer_id_, std::nullopt);
    wake = std::exchange(wake_id_, std::nullopt);
    source = claimed_.value_or(Source::Timer);
  }
  if (timer) services_.timers->cancel(*timer);
  if (wake) services_.wake->unsubscribe(*wake);
  if (std::exchange(listening_watcher_, false)) watch_.signal->wake.cancel_listen();
  if (std::exchange(listening_stop_, false)) stop_notice_.cancel_listen();
  services_.timers->post([self = shared_from_this(), next = std::move(next), source] { self->run(next(source)); });
}

}  // namespace varnisk::sync
