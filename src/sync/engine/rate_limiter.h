#pragma once
// The bandwidth limits: one token bucket for uploads and one for downloads for the whole
// process, consulted before every chunk a transfer moves. A caller waits the answer out
// through its `Pacer`; the bucket itself never waits.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>

#include "core/clock.h"

namespace varnisk::sync {

class RateLimiter {
 public:
  explicit RateLimiter(const core::Clock& clock);
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Kilobytes (1024 bytes) per second; 0 is no limit. Taken up at the next accounting.
  void set_kbps(std::uint32_t kbps) { kbps_.store(kbps, std::memory_order_relaxed); }
  std::uint32_t kbps() const { return kbps_.load(std::memory_order_relaxed); }

  // Accounts for `bytes` about to move and answers how long to wait first (zero: go ahead).
  // At most one second of unused bandwidth is saved up.
  std::chrono::nanoseconds wait_for(std::uint64_t bytes);

 private:
  const core::Clock& clock_;
  std::atomic<std::uint32_t> kbps_{0};
  std::mutex mutex_;
  std::chrono::steady_clock::time_point last_;
  double credit_;
};

inline std::chrono::nanoseconds rate_limit_wait(RateLimiter& limiter, std::uint64_t bytes) {
  return limiter.wait_for(bytes);
}

// Waits that a pass makes (bandwidth pacing); tests move a manual clock instead.
class Pacer {
 public:
  virtual ~Pacer() = default;
  virtual void wait(std::chrono::nanoseconds duration) = 0;
};

// Waits on the steady clock; `cancel` ends every wait at once (the process is ending).
class SteadyPacer final : public Pacer {
 public:
  void wait(std::chrono::nanoseconds duration) override;
  void cancel();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool cancelled_ = false;
};

}  // namespace varnisk::sync
