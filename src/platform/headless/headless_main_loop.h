#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/main_loop.h"

namespace varnisk::platform::headless {

// A plain task queue standing in for the desktop's event loop.
class HeadlessMainLoop final : public MainLoop {
 public:
  int run() override;
  void quit(int exit_code) override;
  void post(std::function<void()> task) override;
  bool on_main_thread() const override;

  // Runs the closures queued so far on the calling thread (tests drive the loop
  // by hand); returns how many ran.
  std::size_t drain();

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::thread::id main_thread_{std::this_thread::get_id()};
  bool quitting_ = false;
  int exit_code_ = 0;
};

}  // namespace varnisk::platform::headless
