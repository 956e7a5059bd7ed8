#pragma once
// The async runtime: a Boost.Asio io_context run by a small pool of worker threads
// (page command tasks, timers, sockets), and a separate pool for blocking work
// (reachability probes, scans, hashing) so that a slow job never holds a worker.
#include <cstddef>
#include <functional>
#include <future>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace varnisk::core {

class AsyncRuntime {
 public:
  explicit AsyncRuntime(std::size_t workers = 4, std::size_t blocking_threads = 4);
  ~AsyncRuntime();  // stops both pools and joins their threads; queued tasks are dropped
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  boost::asio::io_context& io() { return io_; }

  // Starts a task on a worker thread; nothing waits for it.
  void spawn(std::function<void()> task) { boost::asio::post(io_, std::move(task)); }

  // Runs `job` on the blocking pool; the caller may wait on the future.
  template <typename F>
  auto run_blocking(F job) -> std::future<std::invoke_result_t<F>> {
    std::packaged_task<std::invoke_result_t<F>()> task(std::move(job));
    auto result = task.get_future();
    boost::asio::post(blocking_, std::move(task));
    return result;
  }

  void stop();

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
};

}  // namespace varnisk::core
