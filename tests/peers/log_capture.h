#pragma once
// Collects the program's log lines during one test, as the file sink would see them.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"

namespace varnisk::testing {
// Its own inline namespace: tests/support/log_capture.h defines another LogCapture in the
// same test program, and two classes of one name would break each other (ODR).
inline namespace peers {

class LogLineCapture {
 public:
  LogLineCapture() : sink_(std::make_shared<Sink>()) { core::set_log_sink(sink_); }
  ~LogLineCapture() { core::set_log_sink(nullptr); }

  std::vector<std::string> lines() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->lines;
  }
  bool contains(const std::string& part) const {
    for (const auto& line : lines())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  std::string all() const {
    std::string out;
    for (const auto& line : lines()) out += line + "\n";
    return out;
  }

 private:
  struct Sink final : core::LogSink {
    bool enabled(core::LogLevel level, std::string_view) const override { return level <= core::LogLevel::Info; }
    void write(core::LogLevel level, std::string_view target, std::string_view message) override {
      static const char* const names[] = {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
      std::lock_guard lock(mutex);
      lines.push_back(std::string(names[static_cast<int>(level)]) + " " + std::string(target) + ": " +
                      std::string(message));
    }
    mutable std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace peers
}  // namespace varnisk::testing
