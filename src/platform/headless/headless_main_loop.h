#pragma once
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "core/clock.h"

#include "platform/main_loop.h"

namespace varnisk::platform::headless {

// A plain task queue standing in for the desktop's event loop.
class HeadlessMainLoop final : public MainLoop {
 public:
  // Delayed closures fall due by `clock`: tests pass a ManualClock and move it.
  explicit HeadlessMainLoop(const core::Clock& clock = core::system_clock()) : clock_(clock) {}
  int run() override;
  void quit(int exit_code) override;
  void post(std::function<void()> task) override;
  void post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  std::chrono::steady_clock::time_point now() const override { return clock_.steady_now(); }
  bool on_main_thread() const override;

  // Runs the closures queued so far and the delayed ones that are due, on the
  // calling thread (tests drive the loop by hand); returns how many ran.
  std::size_t drain();

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  // Moves due delayed closures to the queue; the caller holds mutex_.
  void collect_due_timers();

  const core::Clock& clock_;
  std::deque<std::function<void()>> tasks_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers_;
  std::thread::id main_thread_{std::this_thread::get_id()};
  bool quitting_ = false;
  int exit_code_ = 0;
};

}  // namespace varnisk::platform::headless
