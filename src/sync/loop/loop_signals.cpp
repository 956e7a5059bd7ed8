#include "sync/loop/loop_signals.h"

#include <vector>

namespace varnisk::sync {

std::uint64_t WakeNotifier::subscribe(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  const auto id = next_id_++;
  listeners_[id] = std::move(listener);
  return id;
}

void WakeNotifier::unsubscribe(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void WakeNotifier::notify_all() {
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, listener] : listeners_) listeners.push_back(listener);
  }
  for (const auto& listener : listeners) listener();
}

void PendingNotice::notify() {
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    if (!listener_) {
      pending_ = true;
      return;
    }
    listener = std::exchange(listener_, nullptr);
  }
  listener();
}

void PendingNotice::listen(std::function<void()> listener) {
  {
    std::lock_guard lock(mutex_);
    if (!pending_) {
      listener_ = std::move(listener);
      return;
    }
    pending_ = false;
  }
  listener();
}

void PendingNotice::cancel_listen() {
  std::lock_guard lock(mutex_);
  listener_ = nullptr;
}

void PendingNotice::clear() {
  std::lock_guard lock(mutex_);
  pending_ = false;
}

}  // namespace varnisk::sync
