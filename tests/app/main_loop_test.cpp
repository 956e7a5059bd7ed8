/*
 * A second thread posts three numbered tasks and then a quit, while run() executes them in posting
 * order and returns the quit code.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/headless/headless_main_loop.h"

TEST(HeadlessMainLoop, RunsPostedTasksInOrderUntilQuit) {
  varnisk::platform::headless::HeadlessMainLoop loop;
  std::vector<int> seen;
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) loop.post([&seen, i] { seen.push_back(i); });
    loop.post([&] { loop.quit(7); });
  });
  EXPECT_EQ(loop.run(), 7);
  poster.join();
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}
