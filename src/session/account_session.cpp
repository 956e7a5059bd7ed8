/*
 * Passes a number between threads, where waiters sleep until it differs from the one they last
 * saw, and derives a sub-second figure from the clock.
 */
#include "session/account_session.h"

namespace varnisk::session {

std::uint64_t SessionSignal::value() const {
  std::lock_guard lock(mutex_);
  return value_;
}

void SessionSignal::publish(std::uint64_t value) {
  {
    std::lock_guard lock(mutex_);
    value_ = value;
  }
  changed_.notify_all();
}

std::uint64_t SessionSignal::wait_change(std::uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Comparing with `seen` catches a value published before the wait began; on timeout the
  // unchanged value is returned.
  changed_.wait_for(lock, timeout, [&] { return value_ != seen; });
  return value_;
}

std::uint32_t clock_jitter_nanos(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch < std::chrono::system_clock::duration::zero()) return 7;
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() % 1'000'000'000;
  // Rounds down to 100 ns: 123456789 gives 123456700.
  return static_cast<std::uint32_t>(nanos / 100 * 100);
}

}  // namespace varnisk::session
