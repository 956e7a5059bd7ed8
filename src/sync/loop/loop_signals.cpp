/*
 * A notice and a listener meet under one mutex: whichever comes first is stored, and the other
 * consumes it.
 */
#include "sync/loop/loop_signals.h"

#include <utility>

namespace varnisk::sync {

void PendingNotice::notify() {
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    if (!listener_) {
      pending_ = true;
      return;
    }
    // Taking the listener out makes it one-shot, and lets it call listen again without its new
    // registration being wiped.
    listener = std::exchange(listener_, nullptr);
  }
  listener();
}

void PendingNotice::listen(std::function<void()> listener) {
  {
    std::lock_guard lock(mutex_);
    if (!pending_) {
      listener_ = std::move(listener);
      return;
    }
    pending_ = false;
  }
  listener();
}

void PendingNotice::cancel_listen() {
  std::lock_guard lock(mutex_);
  listener_ = nullptr;
}

void PendingNotice::clear() {
  std::lock_guard lock(mutex_);
  pending_ = false;
}

}  // namespace varnisk::sync
