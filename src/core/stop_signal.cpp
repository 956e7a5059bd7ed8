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
    std::lock_guard lock(mutex_);
    value_ = value;
    for (const auto& [id, listener] : listeners_) listeners.push_back(listener);
  }
  changed_.notify_all();
  for (const auto& listener : listeners) listener();
}

bool StopSignal::wait_until(std::uint64_t generation, std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [&] { return value_ != generation; });
}

std::uint64_t StopSignal::subscribe(std::function<void()> on_change) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  listeners_[id] = std::move(on_change);
  return id;
}

void StopSignal::unsubscribe(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

}  // namespace varnisk::core
