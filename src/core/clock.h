#pragma once
// Time is injected: code that waits, expires or backs off asks a Clock, so tests
// move time forward instead of sleeping.
#include <chrono>
#include <cstdint>
#include <mutex>

namespace varnisk::core {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time, for timestamps and anything compared with server times.
  virtual std::chrono::system_clock::time_point now() const = 0;
  // Monotonic time, for timeouts, caches and back-offs.
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
};

// The process-wide real clock.
const Clock& system_clock();

// Sub-second part of the wall clock in nanoseconds (100 ns steps); 7 before 1970.
std::uint32_t clock_jitter_nanos(std::chrono::system_clock::time_point now);

// A clock that moves only when told; both time lines advance together.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point{});
  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point steady_now() const override;
  void advance(std::chrono::nanoseconds by);
  void set_wall(std::chrono::system_clock::time_point wall);

 private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point wall_;
  std::chrono::steady_clock::time_point steady_;
};

}  // namespace varnisk::core
