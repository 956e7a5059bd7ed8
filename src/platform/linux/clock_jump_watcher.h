#pragma once
// Clock jumps on Linux: a CLOCK_REALTIME timerfd armed far ahead with
// TFD_TIMER_CANCEL_ON_SET, which the kernel cancels when the wall clock is set and when the
// machine resumes from sleep; a thread per watch waits on it and on an eventfd that stops it.
#include <memory>

#include "platform/clock_jumps.h"

namespace varnisk::platform {

std::shared_ptr<ClockJumps> make_clock_jump_watcher();

}  // namespace varnisk::platform
