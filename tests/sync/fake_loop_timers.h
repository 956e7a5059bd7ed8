#pragma once
// Loop timers on a manual clock, run on the test's own thread: posted steps and blocking
// jobs queue up, and time moves only when the test says, firing due timers in order.
#include <deque>
#include <functional>
#include <map>
#include <utility>

#include "core/clock.h"
#include "sync/loop/loop_timers.h"

namespace varnisk::testing {

class FakeLoopTimers final : public sync::LoopTimers {
  using SteadyTime = sync::SteadyTime;

 public:
  core::ManualClock clock_;

  const core::Clock& clock() const override { return clock_; }
  void post(std::function<void()> task) override { ready_.push_back(std::move(task)); }
  std::uint64_t at(SteadyTime deadline, std::function<void()> task) override {
    const auto id = next_id_++;
    timers_.emplace(id, Timer{deadline, std::move(task)});
    return id;
  }
  void cancel(std::uint64_t id) override { timers_.erase(id); }
  void run_blocking(std::function<void()> job) override { ready_.push_back(std::move(job)); }

  SteadyTime now() const { return clock_.steady_now(); }

  // Runs queued work until none is left (re-entrant: a pass may drain from inside).
  void drain() {
    while (!ready_.empty()) {
      auto task = std::move(ready_.front());
      ready_.pop_front();
      task();
    }
  }

  // Moves time forward by `span`, firing every timer that falls due on the way.
  void advance(std::chrono::steady_clock::duration span) {
    const SteadyTime target = now() + span;
    drain();
    while (true) {
      auto next = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.deadline <= target && (next == timers_.end() || it->second.deadline < next->second.deadline)) next = it;
      }
      if (next == timers_.end()) break;
      if (next->second.deadline > now()) clock_.advance(next->second.deadline - now());
      auto task = std::move(next->second.task);
      timers_.erase(next);
      task();
      drain();
    }
    if (target > now()) clock_.advance(target - now());
    drain();
  }

  std::size_t pending_timers() const { return timers_.size(); }

 private:
  struct Timer {
    SteadyTime deadline;
    std::function<void()> task;
  };
  std::deque<std::function<void()>> ready_;
  std::map<std::uint64_t, Timer> timers_;
  std::uint64_t next_id_ = 1;
};

}  // namespace varnisk::testing
