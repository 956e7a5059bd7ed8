#pragma once
// A stop-and-wait signal: one value that starts as the owner's generation (an
// account session's, say); any other value means "stop". Waiters and
// subscribers (a stream's wake-up) are told at once when it changes.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>

#include "core/listener_set.h"

namespace varnisk::core {

class StopSignal {
 public:
  static constexpr std::uint64_t kStopped = std::numeric_limits<std::uint64_t>::max();

  explicit StopSignal(std::uint64_t generation) : value_(generation) {}

  std::uint64_t value() const;
  void set(std::uint64_t value);
  void stop() { set(kStopped); }

  // Blocks until the value differs from `generation` or the deadline (real steady time)
  // passes; true when the value changed.
  bool wait_until(std::uint64_t generation, std::chrono::steady_clock::time_point deadline) const;

  // Calls `on_change` (from the thread that changes the value) until the returned id is dropped.
  std::uint64_t subscribe(std::function<void()> on_change);
  void unsubscribe(std::uint64_t id);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t value_;
  ListenerSet listeners_;
};

}  // namespace varnisk::core
