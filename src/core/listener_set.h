#pragma once
// A thread-safe set of listeners without arguments: subscribe hands back an id to
// unsubscribe with. Listeners are called outside the lock, on the notifying thread, so a
// listener may subscribe or unsubscribe; one unsubscribed while a notice is under way may
// still hear that notice.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace varnisk::core {

class ListenerSet {
 public:
  std::uint64_t subscribe(std::function<void()> listener);
  void unsubscribe(std::uint64_t id);
  // Calls the listeners subscribed now, in subscription order; how many were called.
  std::size_t notify_all();
  std::size_t size() const;
  // The listeners subscribed now, for an owner that changes its own value under its own
  // lock, takes them in the same step and calls them after letting go.
  std::vector<std::function<void()>> snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::function<void()>> listeners_;
};

}  // namespace varnisk::core
