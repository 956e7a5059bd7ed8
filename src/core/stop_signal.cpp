#include "core/stop_signal.h"

#include <vector>

namespace varnisk::core {

std::uint64_t StopSignal::value() const {
  std::lock_guard lock(mutex_);
  return value_;
}

void StopSignal::set(std::uint64_t value) {
  std::vector<std::function<void()>> listeners;
  {
    // Taken in the same step as the change: whoever read the new value first is not told of it.
    std::lock_guard lock(mutex_);
    value_ = value;
    listeners = listeners_.snapshot();
  }
  changed_.notify_all();
  for (const auto& listener : listeners) listener();
}

bool StopSignal::wait_until(std::uint64_t generation, std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [&] { return value_ != generation; });
}

std::uint64_t StopSignal::subscribe(std::function<void()> on_change) {
  return listeners_.subscribe(std::move(on_change));
}

void StopSignal::unsubscribe(std::uint64_t id) { listeners_.unsubscribe(id); }

}  // namespace varnisk::core
