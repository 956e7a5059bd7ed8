/*
 * Has four threads draw window labels from one shared ShellState and checks that no label is
 * handed out twice.
 */
#include "shell/shell_state.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace varnisk::shell {
namespace {

TEST(ShellState, ConcurrentWindowsGetDistinctLabels) {
  ShellState records;
  constexpr int kThreads = 4, kEach = 250;
  // Sized before the threads start, and each thread appends to its own inner vector, so the test
  // needs no lock.
  std::vector<std::vector<std::string>> labels(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) labels[t].push_back(records.next_window_label());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& some : labels) all.insert(some.begin(), some.end());
  // The set drops repeats, so 4 * 250 = 1000 entries means no two threads got the same label.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_TRUE(all.contains("w1"));
  EXPECT_TRUE(all.contains("w1000"));
}

}  // namespace
}  // namespace varnisk::shell
