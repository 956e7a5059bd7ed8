#pragma once
// The clock-jump twin: tests announce a jump (after moving a manual clock's wall time) and
// every running watch hears it on the test's thread.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/clock_jumps.h"

namespace varnisk::platform {

class HeadlessClockJumps final : public ClockJumps, public std::enable_shared_from_this<HeadlessClockJumps> {
 public:
  Result<std::unique_ptr<ClockJumpWatch>> watch(std::function<void()> on_jump) override;

  // Tells every running watch; false when none runs.
  bool jump();
  std::size_t running() const;

 private:
  void forget(std::uint64_t id);

  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::function<void()>> running_;
};

}  // namespace varnisk::platform
