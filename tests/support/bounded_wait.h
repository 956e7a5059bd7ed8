#pragma once
// Waits for what another thread or process does (a peer saw a request, a signal came in):
// polls a condition until it holds or a limit passes, so a fault fails the test instead of
// hanging the run. Not for the program's own timeouts: tests inject a clock for those.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <utility>

namespace varnisk::testing {

// Generous, because sanitizer builds on a loaded machine are slow; only a failing test waits it out.
inline constexpr std::chrono::milliseconds kWaitLimit{20'000};

// True once `done()` holds, false when `limit` passed first. `done` may do one step of work before it
// answers (drain a main loop, iterate a GLib context); `interval` is the pause between two tries.
template <typename Done>
bool wait_until(Done&& done, std::chrono::milliseconds limit = kWaitLimit,
                std::chrono::milliseconds interval = std::chrono::milliseconds{10}) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

// Runs `work` on a thread of its own and `step` between two looks at it (moving the injected
// clock the work measures its limits on), until the work ends. Past `limit` it calls `give_up`,
// which must end the work, so a fault fails the test instead of hanging it. Whether the work
// ended in time, and its result.
template <typename Work, typename Step, typename GiveUp>
auto run_while_stepping(Work work, Step&& step, GiveUp&& give_up, std::chrono::milliseconds limit = kWaitLimit) {
  auto running = std::async(std::launch::async, std::move(work));
  const bool ended = wait_until(
      [&] {
        step();
        return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      },
      limit, std::chrono::milliseconds{50});
  if (!ended) give_up();
  return std::make_pair(ended, running.get());
}

// A thread a test starts beside its own, joined within a limit: one that is still running then
// ends the test program with a message (it may be using the test's stack, so neither detaching nor
// returning is safe), so a fault fails the test instead of hanging the run.
class BoundedThread {
 public:
  template <typename Work>
  explicit BoundedThread(Work work)
      : ended_(std::make_shared<std::atomic<bool>>(false)), thread_([work = std::move(work), ended = ended_]() mutable {
          work();
          ended->store(true);
        }) {}
  BoundedThread() = default;
  BoundedThread(BoundedThread&&) = default;
  BoundedThread& operator=(BoundedThread&& other) {
    join();
    ended_ = std::move(other.ended_);
    thread_ = std::move(other.thread_);
    return *this;
  }
  ~BoundedThread() { join(); }

  void join(std::chrono::milliseconds limit = kWaitLimit) {
    if (!thread_.joinable()) return;
    if (!wait_until([&] { return ended_->load(); }, limit)) {
      std::fprintf(stderr, "a test thread did not end within %lld ms\n", static_cast<long long>(limit.count()));
      std::abort();
    }
    thread_.join();
  }

 private:
  std::shared_ptr<std::atomic<bool>> ended_;
  std::thread thread_;
};

}  // namespace varnisk::testing
