/*
 * Turns deadlines into Asio timers kept in a map under a mutex, where an id's presence entitles
 * its task to run. Firing, cancel and close each take the entry out first, so the earliest of them
 * decides.
 */
#include "sync/loop/loop_timers.h"

namespace varnisk::sync {

std::uint64_t RuntimeLoopTimers::at(SteadyTime deadline, std::function<void()> task) {
  // The deadline is on the injected clock; Asio waits the same span of real time.
  const auto now = clock_.steady_now();
  // A deadline already passed gives a zero wait; the task still runs from the timer, not inside
  // this call.
  const auto delay = deadline > now ? deadline - now : std::chrono::steady_clock::duration::zero();
  auto timer = std::make_shared<boost::asio::steady_timer>(runtime_.io(), delay);
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    // After close the id has no timer behind it: its task never runs, and cancelling it does
    // nothing.
    if (closed_) return id;
    timers_[id] = timer;
  }
  std::weak_ptr<RuntimeLoopTimers> weak = weak_from_this();
  timer->async_wait([weak, id, task = std::move(task)](const boost::system::error_code& error) {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      if (self->timers_.erase(id) == 0) return;  // cancelled
    }
    if (!error) task();
  });
  return id;
}

void RuntimeLoopTimers::cancel(std::uint64_t id) {
  std::shared_ptr<boost::asio::steady_timer> timer;
  {
    std::lock_guard lock(mutex_);
    const auto it = timers_.find(id);
    if (it == timers_.end()) return;
    timer = std::move(it->second);
    timers_.erase(it);
  }
  timer->cancel();
}

void RuntimeLoopTimers::close() {
  std::map<std::uint64_t, std::shared_ptr<boost::asio::steady_timer>> timers;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    timers.swap(timers_);
  }
  for (auto& [id, timer] : timers) timer->cancel();
}

}  // namespace varnisk::sync
