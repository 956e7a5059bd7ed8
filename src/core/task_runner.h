#pragma once
// Where work goes that must not hold up its caller: the program's async runtime
// (`core::AsyncRuntime`); a test hands in a twin that runs it on its own thread.
#include <chrono>
#include <functional>

namespace varnisk::core {

class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  // A task that does not block, on a worker; nothing waits for it.
  virtual void spawn(std::function<void()> task) = 0;
  // A task that may block (a server request, the keyring), on the blocking pool.
  virtual void spawn_blocking(std::function<void()> task) = 0;
  // `task` on a worker once `delay` has passed, waiting on a timer (no thread sleeps meanwhile).
  virtual void run_after(std::chrono::steady_clock::duration delay, std::function<void()> task) = 0;
};

}  // namespace varnisk::core
