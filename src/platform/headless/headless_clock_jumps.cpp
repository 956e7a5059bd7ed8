/*
 * Hands out watches that stay subscribed to one listener set until they are destroyed.
 */
#include "platform/headless/headless_clock_jumps.h"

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
  const std::uint64_t id = running_.subscribe(std::move(on_jump));
  // Needs this object to be owned by a shared_ptr, else the weak reference is empty and nothing
  // unsubscribes. Being weak, it lets a watch outlive the object, and its destructor then does
  // nothing.
  std::weak_ptr<HeadlessClockJumps> weak = weak_from_this();
  return std::unique_ptr<ClockJumpWatch>(std::make_unique<HeadlessJumpWatch>([weak, id] {
    if (auto self = weak.lock()) self->running_.unsubscribe(id);
  }));
}

bool HeadlessClockJumps::jump() { return running_.notify_all() > 0; }

std::size_t HeadlessClockJumps::running() const { return running_.size(); }

}  // namespace varnisk::platform
