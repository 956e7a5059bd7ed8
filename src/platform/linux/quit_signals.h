#pragma once
// SIGINT and SIGTERM (the desktop session sends SIGTERM at logout) end the program like the
// tray's quit: the main loop is asked to quit with 0. Libraries start threads of their own
// with their own signal masks, so a handler (not sigwait) catches the signal in whichever
// thread gets it; it only writes a byte to a pipe, and a waiting thread asks the loop to
// quit. Should the program not finish its exit within the grace (a library's modal loop, a
// stuck teardown), that thread logs it and ends the process with `kForcedQuitExitCode`.
#include <chrono>
#include <memory>

#include "core/result.h"
#include "platform/main_loop.h"

namespace varnisk::platform {

// The status of a process a quit signal had to end: its exit did not finish in time.
inline constexpr int kForcedQuitExitCode = 1;

class QuitSignals {
 public:
  // Installs the handlers, once per process.
  static Result<std::unique_ptr<QuitSignals>> install(MainLoop& loop, std::chrono::milliseconds grace);
  // The loop goes after its guard: from then on a signal leaves it alone (the grace still holds).
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  // The program's exit is over: a signal no longer ends the process.
  static void exit_finished();

 private:
  QuitSignals() = default;
};

}  // namespace varnisk::platform
