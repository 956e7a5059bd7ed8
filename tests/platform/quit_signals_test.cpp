#include "platform/linux/quit_signals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace varnisk::platform {
namespace {

using namespace std::chrono_literals;

// A loop that says when it is asked to quit, and aborts when asked after it went.
std::atomic<bool> g_loop_gone{false};
class TellingLoop final : public MainLoop {
 public:
  ~TellingLoop() override { g_loop_gone = true; }
  int run() override { return 0; }
  void quit(int exit_code) override {
    if (g_loop_gone) std::abort();
    std::fprintf(stderr, "quit asked with %d\n", exit_code);
  }
  void post(std::function<void()>) override {}
  void post_after(std::chrono::milliseconds, std::function<void()>) override {}
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  bool on_main_thread() const override { return true; }
};

[[noreturn]] void wait_for_the_end() {
  while (true) ::pause();
}

// Each case runs in a child process forked for it (the handlers are the process's; the only other
// thread here, WebKit's heap scavenger, holds nothing the child uses): a SIGTERM
// whose exit never finishes ends the process after the grace, with a log line and a status
// that says so; the loop is asked to quit only while it is there.
TEST(QuitSignalsDeathTest, AnExitThatDoesNotFinishInTheGraceEndsTheProcessWithAFailure) {
  EXPECT_EXIT(
      {
        TellingLoop loop;
        auto signals = QuitSignals::install(loop, 100ms);
        if (!signals) std::abort();
        std::raise(SIGTERM);
        wait_for_the_end();
      },
      ::testing::ExitedWithCode(kForcedQuitExitCode), "quit asked with 0(.|\n)*çıkış süresi doldu");
  EXPECT_EXIT(
      {
        auto loop = std::make_unique<TellingLoop>();
        auto signals = QuitSignals::install(*loop, 100ms);
        if (!signals) std::abort();
        signals->reset();  // the loop is about to go: a later signal leaves it alone
        loop.reset();
        std::raise(SIGTERM);
        wait_for_the_end();
      },
      ::testing::ExitedWithCode(kForcedQuitExitCode), "çıkış süresi doldu");
}

}  // namespace
}  // namespace varnisk::platform
