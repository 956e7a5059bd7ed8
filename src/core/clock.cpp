/*
 * Serves the real clock as one shared object and keeps the manual clock's two time lines under one
 * mutex, so one thread may move time while others read it.
 */
#include "core/clock.h"

namespace varnisk::core {

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

ManualClock::ManualClock(std::chrono::system_clock::time_point start) : wall_(start) {}

std::chrono::system_clock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

std::chrono::steady_clock::time_point ManualClock::steady_now() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  // The wall clock's tick may be coarser than a nanosecond, so the cast drops the remainder.
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
  steady_ += by;
}

// The steady line stays put, so timeouts don't see the jump.
void ManualClock::set_wall(std::chrono::system_clock::time_point wall) {
  std::lock_guard lock(mutex_);
  wall_ = wall;
}

std::uint32_t clock_jitter_nanos(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch.count() < 0) return 7;
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() % 1'000'000'000;
  // Integer division cuts to 100 ns steps: 123456789 becomes 123456700.
  return static_cast<std::uint32_t>(nanos / 100 * 100);
}

}  // namespace varnisk::core
