#pragma once
// The main thread's event loop. Windows, tray and synchronous page commands live
// on it; other threads hand it closures with post().
#include <chrono>
#include <functional>

namespace varnisk::platform {

class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Runs until quit(); returns the exit code given to quit().
  virtual int run() = 0;
  // Safe from any thread.
  virtual void quit(int exit_code) = 0;
  // Queues a closure for the main thread; safe from any thread. Callers that
  // wait for it must hold no mutex while they wait.
  virtual void post(std::function<void()> task) = 0;
  // Queues a closure for the main thread after `delay`; safe from any thread.
  virtual void post_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // The time `post_after` counts on; safe from any thread.
  virtual std::chrono::steady_clock::time_point now() const = 0;
  virtual bool on_main_thread() const = 0;
};

}  // namespace varnisk::platform
