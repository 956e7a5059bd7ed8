#pragma once
// The clock-jump twin: tests announce a jump (after moving a manual clock's wall time) and
// every running watch hears it on the test's thread.
#include <memory>

#include "core/listener_set.h"
#include "platform/clock_jumps.h"

namespace varnisk::platform {

class HeadlessClockJumps final : public ClockJumps, public std::enable_shared_from_this<HeadlessClockJumps> {
 public:
  Result<std::unique_ptr<ClockJumpWatch>> watch(std::function<void()> on_jump) override;

  // Tells every running watch; false when none runs.
  bool jump();
  std::size_t running() const;

 private:
  core::ListenerSet running_;
};

}  // namespace varnisk::platform
