#include "core/async_runtime.h"

namespace varnisk::core {

AsyncRuntime::AsyncRuntime(std::size_t workers, std::size_t blocking_threads)
    : work_(boost::asio::make_work_guard(io_)), blocking_(blocking_threads) {
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { io_.run(); });
}

AsyncRuntime::~AsyncRuntime() { stop(); }

void AsyncRuntime::stop() {
  work_.reset();
  io_.stop();
  blocking_.stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  workers_.clear();
  blocking_.join();
}

}  // namespace varnisk::core
