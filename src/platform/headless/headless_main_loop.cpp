/*
 * Runs posted closures one at a time in queue order, while delayed ones wait in a map sorted by
 * due time. The mutex guards the queue, the timers and the quit state, and is released while a
 * closure runs so that it can post or quit. Quitting lets the queue empty first, but timers not
 * yet due stay behind.
 */
#include "platform/headless/headless_main_loop.h"

namespace varnisk::platform::headless {

int HeadlessMainLoop::run() {
  std::unique_lock lock(mutex_);
  main_thread_ = std::this_thread::get_id();
  while (true) {
    collect_due_timers();
    if (tasks_.empty() && !quitting_) {
      if (timers_.empty()) {
        wake_.wait(lock);
      } else {
        wake_.wait_for(lock, timers_.begin()->first - clock_.steady_now());
      }
      continue;
    }
    if (tasks_.empty()) break;  // quitting with nothing left to run
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
  // Reset so that run can be called again.
  quitting_ = false;
  return exit_code_;
}

void HeadlessMainLoop::quit(int exit_code) {
  std::lock_guard lock(mutex_);
  quitting_ = true;
  exit_code_ = exit_code;
  wake_.notify_all();
}

void HeadlessMainLoop::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  wake_.notify_all();
}

void HeadlessMainLoop::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  std::lock_guard lock(mutex_);
  timers_.emplace(clock_.steady_now() + delay, std::move(task));
  wake_.notify_all();
}

void HeadlessMainLoop::collect_due_timers() {
  const auto now = clock_.steady_now();
  while (!timers_.empty() && timers_.begin()->first <= now) {
    // Closures with the same due time keep their posting order, as a multimap inserts equal keys
    // at the end of their range.
    tasks_.push_back(std::move(timers_.begin()->second));
    timers_.erase(timers_.begin());
  }
}

bool HeadlessMainLoop::on_main_thread() const {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == main_thread_;
}

std::size_t HeadlessMainLoop::drain() {
  std::size_t ran = 0;
  while (true) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      collect_due_timers();
      // A closure posted by a task runs in this same call and is counted, since the queue is
      // looked at again after each one.
      if (tasks_.empty()) return ran;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    ++ran;
  }
}

}  // namespace varnisk::platform::headless
