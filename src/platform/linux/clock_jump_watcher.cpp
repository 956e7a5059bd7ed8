#include "platform/linux/clock_jump_watcher.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "core/unique_fd.h"
#include "platform/linux/stoppable_thread.h"

namespace varnisk::platform {
namespace {

// Far enough that the timer itself never fires in practice; if it does, it is armed again.
constexpr std::time_t kFarAhead = 10LL * 365 * 24 * 3600;

class TimerfdWatch final : public ClockJumpWatch {
 public:
  explicit TimerfdWatch(std::function<void()> on_jump) : on_jump_(std::move(on_jump)) {}

  Status start() {
    timer_.reset(::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!timer_ || !arm()) return fail(std::string(std::strerror(errno)));
    return thread_.start("varnisk-clock", [this](int stop) { run(stop); });
  }

 private:
  // Arms the timer again; a jump cancels it only while it is armed.
  bool arm() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    itimerspec spec{};
    spec.it_value.tv_sec = now.tv_sec + kFarAhead;
    return ::timerfd_settime(timer_.get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) == 0;
  }

  void run(int stop) {
    pollfd fds[2] = {{timer_.get(), POLLIN, 0}, {stop, POLLIN, 0}};
    while (true) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;  // cannot wait: no more notices, as after a stop
      }
      if (fds[1].revents != 0) return;
      std::uint64_t expirations = 0;
      if (::read(timer_.get(), &expirations, sizeof expirations) >= 0) {
        if (!arm()) return;
        continue;
      }
      if (errno == EAGAIN || errno == EINTR) continue;
      if (errno != ECANCELED || !arm()) return;
      // Armed before the notice: a jump from now on cancels it again.
      on_jump_();
    }
  }

  std::function<void()> on_jump_;
  core::UniqueFd timer_;
  StoppableThread thread_;  // last: it ends before the rest goes
};

class TimerfdClockJumps final : public ClockJumps {
 public:
  Result<std::unique_ptr<ClockJumpWatch>> watch(std::function<void()> on_jump) override {
    auto watch = std::make_unique<TimerfdWatch>(std::move(on_jump));
    if (auto started = watch->start(); !started) return fail(started.error());
    return std::unique_ptr<ClockJumpWatch>(std::move(watch));
  }
};

}  // namespace

std::shared_ptr<ClockJumps> make_clock_jump_watcher() { return std::make_shared<TimerfdClockJumps>(); }

}  // namespace varnisk::platform
