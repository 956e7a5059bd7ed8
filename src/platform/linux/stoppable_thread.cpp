/*
 * Pairs a thread with an eventfd: start() lends the descriptor to the body, and the destructor
 * writes to it, then joins.
 */
#include "platform/linux/stoppable_thread.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

namespace varnisk::platform {

StoppableThread::~StoppableThread() {
  if (stop_) {
    const std::uint64_t one = 1;
    (void)!::write(stop_.get(), &one, sizeof one);
  }
  // stop_ closes only after this join, so the descriptor lent to the body outlives it.
  if (thread_.joinable()) thread_.join();
}

Status StoppableThread::start(const char* name, std::function<void(int stop_fd)> body) {
  stop_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!stop_) return fail(std::string(std::strerror(errno)));
  try {
    // Captures the pointer, not the text: `name` must stay valid until the new thread has used it.
    thread_ = std::thread([name, stop = stop_.get(), body = std::move(body)] {
      ::pthread_setname_np(::pthread_self(), name);
      body(stop);
    });
  } catch (const std::system_error& e) {
    return fail(std::string(e.what()));
  }
  return {};
}

}  // namespace varnisk::platform
