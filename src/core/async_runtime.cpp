/*
 * Runs short tasks on io_context workers and blocking jobs on a pool that grows on demand. Both
 * sides count their running threads and signal a condition variable as each ends, which lets a
 * stop wait with a deadline before it joins. Stopping releases the work guard, stops the context
 * and asks the pool to stop before any thread is joined.
 */
#include "core/async_runtime.h"

#include <boost/asio/steady_timer.hpp>

namespace varnisk::core {

BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

BlockingPool::~BlockingPool() {
  request_stop();
  join();
}

void BlockingPool::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  jobs_.push_back(std::move(job));
  // Jobs already waiting for an idle thread count against it.
  if (idle_ >= jobs_.size()) {
    wake_.notify_one();
    return;
  }
  // With one idle thread and two queued jobs, another thread starts. At the limit nothing is
  // signalled: a thread that finishes its job checks the queue before it sleeps.
  if (threads_.size() < max_threads_) {
    ++running_;
    threads_.emplace_back([this] { run_thread(); });
  }
}

void BlockingPool::run_thread() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (stopping_) break;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // whatever the job captured goes before the lock is taken again
    lock.lock();
  }
  --running_;
  ended_.notify_all();
}

void BlockingPool::request_stop() {
  // Declared outside the locked block so that the dropped jobs, and whatever they captured, are
  // destroyed after the mutex is released.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  wake_.notify_all();
}

bool BlockingPool::wait_ended(std::chrono::milliseconds grace) {
  std::unique_lock lock(mutex_);
  return ended_.wait_for(lock, grace, [this] { return running_ == 0; });
}

void BlockingPool::join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // The joins happen without the mutex, since each thread needs it to leave run_thread. Idle
    // threads leave only after request_stop, so that call must come first.
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

AsyncRuntime::AsyncRuntime(std::size_t workers, std::size_t max_blocking_threads)
    : work_(boost::asio::make_work_guard(io_)), blocking_(max_blocking_threads) {
  workers_running_ = workers;
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this] {
      io_.run();
      worker_ended();
    });
  }
}

AsyncRuntime::~AsyncRuntime() { stop(); }

void AsyncRuntime::worker_ended() {
  std::lock_guard lock(workers_mutex_);
  --workers_running_;
  workers_ended_.notify_all();
}

void AsyncRuntime::run_after(std::chrono::steady_clock::duration delay, std::function<void()> task) {
  auto timer = std::make_shared<boost::asio::steady_timer>(io_, delay);
  // The handler holds the timer, which would otherwise be destroyed on return and cancel the wait.
  timer->async_wait([timer, task = std::move(task)](const boost::system::error_code& error) {
    if (!error) task();
  });
}

bool AsyncRuntime::stop_within(std::chrono::milliseconds grace) {
  const auto until = std::chrono::steady_clock::now() + grace;
  work_.reset();
  io_.stop();
  blocking_.request_stop();
  {
    std::unique_lock lock(workers_mutex_);
    if (!workers_ended_.wait_until(lock, until, [this] { return workers_running_ == 0; })) return false;
  }
  // One deadline covers both pools: of 500 ms, workers that take 300 leave the blocking threads
  // 200.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  if (!blocking_.wait_ended(std::max(left, std::chrono::milliseconds{0}))) return false;
  stop();
  return true;
}

void AsyncRuntime::stop() {
  work_.reset();
  io_.stop();
  blocking_.request_stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  workers_.clear();
  blocking_.join();
}

}  // namespace varnisk::core
