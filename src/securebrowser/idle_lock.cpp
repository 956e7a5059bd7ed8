/*
 * Locks windows that have gone without input for longer than their limit. Each watched window has
 * a chain of one-shot timers: watch posts the first, and check posts the next for as long as the
 * window's entry exists, so erasing the entry is what stops the chain.
 */
#include "securebrowser/idle_lock.h"

namespace varnisk::securebrowser {

IdleLock::IdleLock(platform::MainLoop& loop, std::function<void(const std::string& label)> lock)
    : loop_(loop), lock_(std::move(lock)) {}

void IdleLock::watch(const std::string& label, std::chrono::milliseconds limit) {
  if (limit <= std::chrono::milliseconds::zero()) return;
  windows_[label] = Watched{limit, loop_.now()};
  schedule_check(label);
}

void IdleLock::input(const std::string& label) {
  if (auto it = windows_.find(label); it != windows_.end()) it->second.last_input = loop_.now();
}

void IdleLock::forget(const std::string& label) { windows_.erase(label); }

void IdleLock::schedule_check(const std::string& label) {
  // Only a weak pointer is captured, so a pending check does not keep the object alive; it needs a
  // shared_ptr owner.
  loop_.post_after(kIdleCheckInterval, [weak = weak_from_this(), label] {
    if (auto self = weak.lock()) self->check(label);
  });
}

void IdleLock::check(const std::string& label) {
  const auto it = windows_.find(label);
  if (it == windows_.end()) return;
  Watched& watched = it->second;
  // The comparison is strict: with a limit of 60 seconds and no input, the check at exactly 60
  // passes and a later one locks.
  if (watched.locked || loop_.now() - watched.last_input > watched.limit) {
    watched.locked = true;
    // The callback may erase this entry through forget, so `watched` must not be used after it.
    lock_(label);
  }
  // The lock's page closes the window; should that not happen, the next check locks again.
  if (windows_.contains(label)) schedule_check(label);
}

}  // namespace varnisk::securebrowser
