// The clock-jump watcher on Linux: each watch keeps a thread that waits on its timerfd
// until the watch goes. Setting the clock needs CAP_SYS_TIME and moves the machine's
// clock (by the microseconds the call takes), so that case runs only when asked for
// with VARNISK_CLOCK_SET_TEST=1.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/clock_jump_watcher.h"
#include "support/bounded_wait.h"

namespace varnisk::platform {
namespace {

std::size_t clock_threads() {
  std::size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "varnisk-clock") ++count;
  }
  return count;
}

TEST(ClockJumpWatcher, EachWatchKeepsAThreadUntilItGoes) {
  auto jumps = make_clock_jump_watcher();
  const std::size_t before = clock_threads();
  auto first = jumps->watch([] {});
  auto second = jumps->watch([] {});
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(testing::wait_until([&] { return clock_threads() == before + 2; }));
  first->reset();
  EXPECT_TRUE(testing::wait_until([&] { return clock_threads() == before + 1; }));
  second->reset();
  EXPECT_TRUE(testing::wait_until([&] { return clock_threads() == before; }));
}

TEST(ClockJumpWatcher, SettingTheClockIsNoticed) {
  const char* asked = std::getenv("VARNISK_CLOCK_SET_TEST");
  if (!asked || std::string(asked) != "1") GTEST_SKIP() << "sets the machine's clock: VARNISK_CLOCK_SET_TEST=1";
  std::atomic<int> noticed{0};
  auto watch = make_clock_jump_watcher()->watch([&] { ++noticed; });
  ASSERT_TRUE(watch.ok()) << watch.error();
  for (int expected = 1; expected <= 2; ++expected) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    ASSERT_EQ(::clock_settime(CLOCK_REALTIME, &now), 0) << "needs CAP_SYS_TIME";
    EXPECT_TRUE(testing::wait_until([&] { return noticed.load() == expected; })) << expected;
  }
}

}  // namespace
}  // namespace varnisk::platform
