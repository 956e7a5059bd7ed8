/*
 * Charges bytes against a credit that refills with steady time and turns any shortfall into a
 * wait, slept out in a pacer that can be cancelled.
 */
#include "sync/engine/rate_limiter.h"

#include <algorithm>
#include <limits>

namespace varnisk::sync {

RateLimiter::RateLimiter(const core::Clock& clock)
    : clock_(clock), last_(clock.steady_now()), credit_(std::numeric_limits<double>::max()) {}

std::chrono::nanoseconds RateLimiter::wait_for(std::uint64_t bytes) {
  const std::uint32_t kbps = kbps_.load(std::memory_order_relaxed);
  if (kbps == 0) return std::chrono::nanoseconds::zero();
  std::lock_guard lock(mutex_);
  const double rate = static_cast<double>(kbps) * 1024.0;
  const auto now = clock_.steady_now();
  const double elapsed = now > last_ ? std::chrono::duration<double>(now - last_).count() : 0.0;
  last_ = now;
  // The cap also cuts the huge starting credit to one second's worth at the first limited call.
  credit_ = std::min(credit_ + elapsed * rate, rate);
  // Debt is kept, so later callers wait longer: at 100 kbps with full credit, 153600 bytes leave
  // -51200, a 0.5 s wait.
  credit_ -= static_cast<double>(bytes);
  if (credit_ >= 0) return std::chrono::nanoseconds::zero();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(-credit_ / rate * 1e9));
}

void SteadyPacer::wait(std::chrono::nanoseconds duration) {
  if (duration <= std::chrono::nanoseconds::zero()) return;
  std::unique_lock lock(mutex_);
  // The flag is never reset, so waits begun after a cancel return at once.
  wake_.wait_for(lock, duration, [&] { return cancelled_; });
}

void SteadyPacer::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  wake_.notify_all();
}

}  // namespace varnisk::sync
