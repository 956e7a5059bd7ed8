#pragma once
// A PAC engine stand-in on its own thread: answers each query with what the
// test's function says (none: it stays silent, as a still-loading engine does)
// and records what it was asked.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "pac/pac_channel.h"

namespace varnisk::testing {

class FakePacEngine {
 public:
  explicit FakePacEngine(std::function<std::optional<pac::PacAnswer>(const pac::PacQuery&)> answer)
      : answer_(std::move(answer)) {
    auto ends = pac::make_pac_channel();
    sender_ = std::move(ends.sender);
    thread_ = std::thread([this, receiver = std::move(ends.receiver)]() mutable {
      for (;;) {
        bool closed = false;
        auto query = receiver.receive_for(std::chrono::milliseconds(50), closed);
        if (closed) return;
        if (!query) continue;
        {
          std::lock_guard lock(mutex_);
          seen_.push_back(*query);
        }
        if (auto a = answer_(*query)) query->reply->put(*a);
      }
    });
  }
  // The thread ends once every sender (the resolver holding it) is gone.
  ~FakePacEngine() {
    sender_.reset();
    if (thread_.joinable()) thread_.join();
  }
  FakePacEngine(const FakePacEngine&) = delete;
  FakePacEngine& operator=(const FakePacEngine&) = delete;

  std::unique_ptr<pac::PacQuerySender> take_sender() { return std::move(sender_); }
  std::vector<pac::PacQuery> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::function<std::optional<pac::PacAnswer>(const pac::PacQuery&)> answer_;
  std::unique_ptr<pac::PacQuerySender> sender_;
  std::mutex mutex_;
  std::vector<pac::PacQuery> seen_;
  std::thread thread_;
};

}  // namespace varnisk::testing
