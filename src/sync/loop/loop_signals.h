#pragma once
// The notifications a pair loop waits on: the wake-up of all waiting loops (page commands,
// the manager), and a single-listener notice that keeps one pending wake-up (the watcher's
// signal and the loop's stop signal). Listeners are called outside the lock, on the
// notifying thread; they only hand work to the runtime.
#include <functional>
#include <mutex>

#include "core/listener_set.h"

namespace varnisk::sync {

// Reaches only the listeners subscribed at the moment it fires: nothing is remembered.
using WakeNotifier = core::ListenerSet;

// Many notices before anyone listens collapse into one pending wake-up.
class PendingNotice {
 public:
  void notify();
  // Calls `listener` once at the next notice, at once when one is pending.
  void listen(std::function<void()> listener);
  void cancel_listen();
  // Drops a pending notice.
  void clear();

 private:
  std::mutex mutex_;
  bool pending_ = false;
  std::function<void()> listener_;
};

}  // namespace varnisk::sync
