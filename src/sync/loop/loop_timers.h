#pragma once
// What a pair loop needs of time and threads: run a step soon on a runtime worker, run one
// when the injected clock reaches a deadline, and run a job on the blocking pool. The
// runtime's form uses Asio timers; tests use a form that moves a manual clock, so the
// loop's schedules are checked in milliseconds.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/steady_timer.hpp>

#include "core/async_runtime.h"
#include "core/clock.h"

namespace varnisk::sync {

using SteadyTime = std::chrono::steady_clock::time_point;

class LoopTimers {
 public:
  virtual ~LoopTimers() = default;
  virtual const core::Clock& clock() const = 0;
  // Runs `task` on a worker soon; it must not block.
  virtual void post(std::function<void()> task) = 0;
  // Runs `task` on a worker once the clock has reached `deadline`; the id cancels it.
  virtual std::uint64_t at(SteadyTime deadline, std::function<void()> task) = 0;
  // A cancelled task never runs; an unknown or spent id is ignored.
  virtual void cancel(std::uint64_t id) = 0;
  // Runs `job` on the blocking pool (a pass, a watcher start).
  virtual void run_blocking(std::function<void()> job) = 0;
};

class RuntimeLoopTimers final : public LoopTimers, public std::enable_shared_from_this<RuntimeLoopTimers> {
 public:
  RuntimeLoopTimers(core::AsyncRuntime& runtime, const core::Clock& clock) : runtime_(runtime), clock_(clock) {}

  const core::Clock& clock() const override { return clock_; }
  void post(std::function<void()> task) override { runtime_.spawn(std::move(task)); }
  std::uint64_t at(SteadyTime deadline, std::function<void()> task) override;
  void cancel(std::uint64_t id) override;
  void run_blocking(std::function<void()> job) override { runtime_.spawn_blocking(std::move(job)); }
  // Cancels every timer and arms no new one; called before the runtime goes away.
  void close();

 private:
  core::AsyncRuntime& runtime_;
  const core::Clock& clock_;
  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  bool closed_ = false;
  std::map<std::uint64_t, std::shared_ptr<boost::asio::steady_timer>> timers_;
};

}  // namespace varnisk::sync
