#pragma once
// Collects log records for the life of the object, then restores the default sink.
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"

namespace varnisk::testing {

class LogCapture {
 public:
  struct Record {
    core::LogLevel level;
    std::string target;
    std::string message;
  };

  LogCapture() : sink_(std::make_shared<Sink>()) { core::set_log_sink(sink_); }
  ~LogCapture() { core::set_log_sink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Record> records() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->records;
  }

 private:
  struct Sink final : core::LogSink {
    bool enabled(core::LogLevel, std::string_view) const override { return true; }
    void write(core::LogLevel level, std::string_view target, std::string_view message) override {
      std::lock_guard lock(mutex);
      records.push_back({level, std::string(target), std::string(message)});
    }
    mutable std::mutex mutex;
    std::vector<Record> records;
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace varnisk::testing
