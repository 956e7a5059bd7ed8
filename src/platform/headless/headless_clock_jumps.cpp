#include "platform/headless/headless_clock_jumps.h"

#include <vector>

namespace varnisk::platform {
namespace {

class HeadlessJumpWatch final : public ClockJumpWatch {
 public:
  explicit HeadlessJumpWatch(std::function<void()> on_stop) : on_stop_(std::move(on_stop)) {}
  ~HeadlessJumpWatch() override { on_stop_(); }

 private:
  std::function<void()> on_stop_;
};

}  // namespace

Result<std::unique_ptr<ClockJumpWatch>> HeadlessClockJumps::watch(std::function<void()> on_jump) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    running_[id] = std::move(on_jump);
  }
  std::weak_ptr<HeadlessClockJumps> weak = weak_from_this();
  return std::unique_ptr<ClockJumpWatch>(std::make_unique<HeadlessJumpWatch>([weak, id] {
    if (auto self = weak.lock()) self->forget(id);
  }));
}

void HeadlessClockJumps::forget(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  running_.erase(id);
}

bool HeadlessClockJumps::jump() {
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, on_jump] : running_) listeners.push_back(on_jump);
  }
  for (const auto& on_jump : listeners) on_jump();
  return !listeners.empty();
}

std::size_t HeadlessClockJumps::running() const {
  std::lock_guard lock(mutex_);
  return running_.size();
}

}  // namespace varnisk::platform
