#include "app/run.h"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "platform/headless/headless_main_loop.h"

namespace varnisk::app {
namespace {

// SIGINT and SIGTERM end the loop cleanly. They are blocked in every thread and
// taken by one waiting thread, so no work happens inside a signal handler.
std::thread start_signal_waiter(platform::MainLoop& loop) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return std::thread([set, &loop] {
    int signal = 0;
    sigwait(&set, &signal);
    loop.quit(0);
  });
}

}  // namespace

int run(const std::vector<std::string>& /*args*/) {
  platform::headless::HeadlessMainLoop loop;
  std::thread waiter = start_signal_waiter(loop);
  waiter.detach();
  std::fprintf(stderr, "Varnisk Hub %s running on the headless backend (Ctrl+C ends it)\n", VARNISK_VERSION);
  return loop.run();
}

}  // namespace varnisk::app
