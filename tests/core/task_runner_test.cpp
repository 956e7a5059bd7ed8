// The runtime through its narrow face: each kind of task leaves the caller's thread and runs once.
#include "core/task_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/async_runtime.h"
#include "support/bounded_wait.h"

namespace varnisk::core {
namespace {

TEST(TaskRunner, TheRuntimeRunsEachKindOfTaskOnceOffTheCallersThread) {
  AsyncRuntime runtime{1, 1};
  TaskRunner& runner = runtime;
  std::mutex mutex;
  std::vector<std::thread::id> ran_on;
  const auto note = [&] {
    std::lock_guard lock(mutex);
    ran_on.push_back(std::this_thread::get_id());
  };
  runner.spawn(note);
  runner.spawn_blocking(note);
  runner.run_after(std::chrono::milliseconds{1}, note);
  ASSERT_TRUE(testing::wait_until([&] {
    std::lock_guard lock(mutex);
    return ran_on.size() == 3;
  }));
  runtime.stop();
  std::lock_guard lock(mutex);
  EXPECT_EQ(ran_on.size(), 3u);
  for (const auto& id : ran_on) EXPECT_NE(id, std::this_thread::get_id());
}

}  // namespace
}  // namespace varnisk::core
