/*
 * Turns the first SIGINT or SIGTERM into an orderly quit with a time limit. The handler writes a
 * byte to `g_quit_pipe`; a detached thread blocked in `await_quit_signal` reads it, asks the loop
 * to quit and waits for `exit_finished`. The mutex of `QuitState` guards the loop pointer, which
 * the `QuitSignals` destructor clears. The thread reads one byte only, so further signals neither
 * ask again nor extend the grace.
 */
#include "platform/linux/quit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/log.h"

namespace varnisk::platform {
namespace {

int g_quit_pipe[2] = {-1, -1};

// Shared with the signal's thread, which may still wake while the process ends: never destroyed.
struct QuitState {
  std::mutex mutex;
  std::condition_variable changed;
  MainLoop* loop = nullptr;  // none once it is about to go
  bool exit_finished = false;
  bool installed = false;
};
QuitState& quit_state() {
  static auto* state = new QuitState;
  return *state;
}

void on_quit_signal(int) {
  const char byte = 'q';
  // `write` may be called in a signal handler; taking a mutex or notifying a condition variable
  // may not.
  [[maybe_unused]] auto written = ::write(g_quit_pipe[1], &byte, 1);
}

void await_quit_signal(std::chrono::milliseconds grace) {
  char byte = 0;
  while (::read(g_quit_pipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
  QuitState& state = quit_state();
  {
    std::unique_lock lock(state.mutex);
    if (state.exit_finished) return;
    // Under the mutex: the loop cannot go while it is asked.
    if (state.loop != nullptr) state.loop->quit(0);
    // Waiting releases the mutex, so the destructor and `exit_finished` can get in meanwhile.
    if (state.changed.wait_for(lock, grace, [&state] { return state.exit_finished; })) return;
  }
  core::log_warn("varnisk::app", "çıkış süresi doldu; program bekleyen işleri bırakıp bitiyor");
  // Runs no destructors or exit handlers, which could block on the same stuck work.
  std::_Exit(kForcedQuitExitCode);
}

}  // namespace

Result<std::unique_ptr<QuitSignals>> QuitSignals::install(MainLoop& loop, std::chrono::milliseconds grace) {
  QuitState& state = quit_state();
  {
    std::lock_guard lock(state.mutex);
    if (state.installed) return fail("quit signals are installed already");
    state.installed = true;
    state.loop = &loop;
  }
  // Made before the handlers are set, so the handler finds an open pipe.
  if (::pipe2(g_quit_pipe, O_CLOEXEC) != 0) return fail("pipe");
  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &action, nullptr) != 0 || ::sigaction(SIGTERM, &action, nullptr) != 0) {
    return fail("sigaction");
  }
  std::thread([grace] { await_quit_signal(grace); }).detach();
  return std::unique_ptr<QuitSignals>(new QuitSignals);
}

QuitSignals::~QuitSignals() {
  QuitState& state = quit_state();
  std::lock_guard lock(state.mutex);
  state.loop = nullptr;
}

void QuitSignals::exit_finished() {
  QuitState& state = quit_state();
  std::lock_guard lock(state.mutex);
  state.exit_finished = true;
  state.changed.notify_all();
}

}  // namespace varnisk::platform
