/*
 * Checks the headless loop in both ways it is driven: run() blocking while another thread posts,
 * and drain() stepping through due tasks under a clock moved by hand.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/headless/headless_main_loop.h"
#include "support/bounded_wait.h"

TEST(HeadlessMainLoop, RunsPostedTasksInOrderUntilQuit) {
  varnisk::platform::headless::HeadlessMainLoop loop;
  std::vector<int> seen;
  varnisk::testing::BoundedThread poster([&] {
    for (int i = 0; i < 3; ++i) loop.post([&seen, i] { seen.push_back(i); });
    // Quit is itself a posted task, queued last, so the three pushes run before the loop ends.
    loop.post([&] { loop.quit(7); });
  });
  EXPECT_EQ(loop.run(), 7);
  poster.join();
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}

TEST(HeadlessMainLoop, DelayedTasksFallDueByTheInjectedClock) {
  varnisk::core::ManualClock clock;
  varnisk::platform::headless::HeadlessMainLoop loop(clock);
  std::vector<int> seen;
  loop.post_after(std::chrono::seconds(300), [&] { seen.push_back(300); });
  loop.post_after(std::chrono::seconds(5), [&] { seen.push_back(5); });
  loop.post([&] { seen.push_back(0); });
  EXPECT_EQ(loop.drain(), 1u);
  clock.advance(std::chrono::seconds(299));
  EXPECT_EQ(loop.drain(), 1u);
  EXPECT_EQ(seen, (std::vector<int>{0, 5}));
  // 299 + 1 reaches exactly 300 s: a task is due at its deadline, not after it.
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(loop.drain(), 1u);
  EXPECT_EQ(seen, (std::vector<int>{0, 5, 300}));
}
