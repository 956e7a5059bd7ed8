#pragma once
// Collects log records, each with the time it was written, for the life of the object, then
// restores the default sink.
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace varnisk::testing {

class LogCapture {
 public:
  struct Record {
    core::LogLevel level;
    std::string target;
    std::string message;
    std::chrono::steady_clock::time_point at;  // when it was written
  };

  LogCapture() : sink_(std::make_shared<Sink>()) { core::set_log_sink(sink_); }
  ~LogCapture() { core::set_log_sink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Record> records() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->records;
  }
  // The messages logged to one target ("varnisk::bg"), in order.
  std::vector<std::string> messages(std::string_view target) const {
    std::vector<std::string> out;
    for (const auto& r : records())
      if (r.target == target) out.push_back(r.message);
    return out;
  }
  // The records as the log file prints them: "LEVEL target: message".
  std::vector<std::string> lines() const {
    static const char* const names[] = {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
    std::vector<std::string> out;
    for (const auto& r : records())
      out.push_back(std::string(names[static_cast<int>(r.level)]) + " " + r.target + ": " + r.message);
    return out;
  }
  // Whether some line holds `part`.
  bool contains(std::string_view part) const {
    for (const auto& line : lines())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  // Every line, for a failure message.
  std::string text() const {
    std::string out;
    for (const auto& line : lines()) out += line + "\n";
    return out;
  }

 private:
  struct Sink final : core::LogSink {
    bool enabled(core::LogLevel, std::string_view) const override { return true; }
    void write(core::LogLevel level, std::string_view target, std::string_view message) override {
      std::lock_guard lock(mutex);
      records.push_back({level, std::string(target), std::string(message), std::chrono::steady_clock::now()});
    }
    mutable std::mutex mutex;
    std::vector<Record> records;
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace varnisk::testing
