#pragma once
// A keyring that keeps its entries in memory but holds the calls for chosen servers (every
// server when none is chosen) until the test releases them: a locked keyring waiting on its
// prompt, or a Secret Service that never answers. Released calls answer from memory. A call is
// held at most kWaitLimit, so a program that waits for one fails its test instead of hanging it.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/credential_store.h"
#include "support/bounded_wait.h"

namespace varnisk::testing {

class HeldKeyring final : public platform::SecretKeyring {
 public:
  HeldKeyring() = default;
  explicit HeldKeyring(std::set<std::string, std::less<>> held) : held_(std::move(held)) {}

  Result<std::optional<std::string>> read(std::string_view server) override {
    wait_if_held(server);
    return memory_->read(server);
  }
  Status write(std::string_view server, std::string_view token) override {
    wait_if_held(server);
    return memory_->write(server, token);
  }
  Status erase(std::string_view server) override {
    wait_if_held(server);
    return memory_->erase(server);
  }

  // An entry stored by an earlier run; never held.
  void store(std::string_view server, std::string_view token) { (void)memory_->write(server, token); }
  // Lets every held call go on; later calls are not held.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    wake_.notify_all();
  }
  bool released() const {
    std::lock_guard lock(mutex_);
    return released_;
  }
  // Held calls begun so far, and those of them that have answered.
  int calls() const { return calls_.load(); }
  int answered() const { return answered_.load(); }

 private:
  void wait_if_held(std::string_view server) {
    if (!held_.empty() && !held_.contains(server)) return;
    std::unique_lock lock(mutex_);
    if (released_) return;
    ++calls_;
    wake_.wait_for(lock, kWaitLimit, [this] { return released_; });
    ++answered_;
  }

  const std::set<std::string, std::less<>> held_;
  std::shared_ptr<platform::SecretKeyring> memory_ = platform::make_memory_keyring();
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool released_ = false;
  std::atomic<int> calls_{0};
  std::atomic<int> answered_{0};
};

}  // namespace varnisk::testing
