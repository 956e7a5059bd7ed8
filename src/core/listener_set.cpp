/*
 * Keeps callbacks in a map keyed by ids that count up from 1, so walking the map gives
 * subscription order.
 */
#include "core/listener_set.h"

namespace varnisk::core {

std::uint64_t ListenerSet::subscribe(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void ListenerSet::unsubscribe(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

std::size_t ListenerSet::notify_all() {
  // The mutex is not recursive: a listener that subscribes or unsubscribes would deadlock if it
  // were still held during the loop.
  const auto listeners = snapshot();
  for (const auto& listener : listeners) listener();
  return listeners.size();
}

std::size_t ListenerSet::size() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

std::vector<std::function<void()>> ListenerSet::snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<std::function<void()>> out;
  out.reserve(listeners_.size());
  for (const auto& [id, listener] : listeners_) out.push_back(listener);
  return out;
}

}  // namespace varnisk::core
