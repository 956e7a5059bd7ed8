#pragma once
// A thread that waits in poll() on its owner's descriptors and on one of its own that asks
// it to end. The owner keeps it as its last member: when the owner goes, the thread is asked
// to end and joined before the owner's descriptors close.
#include <functional>
#include <thread>

#include "core/result.h"
#include "core/unique_fd.h"

namespace varnisk::platform {

class StoppableThread {
 public:
  StoppableThread() = default;
  ~StoppableThread();
  StoppableThread(const StoppableThread&) = delete;
  StoppableThread& operator=(const StoppableThread&) = delete;

  // Runs `body` on a thread named `name`; `stop_fd` turns readable once the end is asked.
  Status start(const char* name, std::function<void(int stop_fd)> body);

 private:
  core::UniqueFd stop_;
  std::thread thread_;
};

}  // namespace varnisk::platform
