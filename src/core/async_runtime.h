#pragma once
// The async runtime: a Boost.Asio io_context run by a small pool of worker threads
// (timers and short tasks), and a separate pool for work that blocks
// (page commands, the connection task and notification tasks that wait on a server or the keyring,
// reachability probes, scans, hashing). The blocking pool starts another thread
// whenever all of its threads are busy, so a slow server or keyring holds only the
// threads of its own calls and never a worker.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "core/task_runner.h"

namespace varnisk::core {

// Threads for blocking jobs: an idle thread takes the next job; when none is idle a new
// one starts, up to `max_threads` (then jobs queue). Threads stay until the pool stops.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void post(std::function<void()> job);
  // Drops the queued jobs and lets every thread end after its current job.
  void request_stop();
  // Waits until every thread has ended, at most `grace`; true when they all have.
  bool wait_ended(std::chrono::milliseconds grace);
  void join();
  std::size_t thread_count() const;

 private:
  void run_thread();

  const std::size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

class AsyncRuntime final : public TaskRunner {
 public:
  explicit AsyncRuntime(std::size_t workers = 4, std::size_t max_blocking_threads = 64);
  ~AsyncRuntime();  // stops both pools and joins their threads; queued tasks are dropped
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  boost::asio::io_context& io() { return io_; }

  // Starts a task on a worker thread; nothing waits for it. Only for tasks that do not block.
  void spawn(std::function<void()> task) override { boost::asio::post(io_, std::move(task)); }

  // Starts a task that may block (a server request, the keyring) on the blocking pool.
  void spawn_blocking(std::function<void()> task) override { blocking_.post(std::move(task)); }

  // Runs `task` on a worker once `delay` has passed, waiting on the runtime's timer (no thread
  // sleeps meanwhile). A runtime that stops first drops it.
  void run_after(std::chrono::steady_clock::duration delay, std::function<void()> task) override;

  // Runs `job` on the blocking pool; the caller may wait on the future.
  template <typename F>
  auto run_blocking(F job) -> std::future<std::invoke_result_t<F>> {
    auto task = std::make_shared<std::packaged_task<std::invoke_result_t<F>()>>(std::move(job));
    auto result = task->get_future();
    blocking_.post([task] { (*task)(); });
    return result;
  }

  // Stops both pools and waits for their threads at most `grace`. False when a thread is still
  // inside a blocking call: the runtime must then not be destroyed (the process ends instead).
  bool stop_within(std::chrono::milliseconds grace);
  void stop();

 private:
  void worker_ended();

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  BlockingPool blocking_;
  std::vector<std::thread> workers_;
  std::mutex workers_mutex_;
  std::condition_variable workers_ended_;
  std::size_t workers_running_ = 0;
};

}  // namespace varnisk::core
