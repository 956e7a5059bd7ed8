/*
 * Sends each record to one shared sink, a stderr sink until another is set. log() copies the
 * shared pointer under the mutex and uses it after letting go, so a sink replaced meanwhile lives
 * until its record is written. Threads may therefore be inside the same sink at once.
 */
#include "core/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace varnisk::core {
namespace {

class StderrSink final : public LogSink {
 public:
  bool enabled(LogLevel level, std::string_view target) const override {
    // Levels count up from Error = 0, so this passes errors and warnings from any target.
    return level <= LogLevel::Warn || (level == LogLevel::Info && target.starts_with("varnisk"));
  }
  void write(LogLevel level, std::string_view target, std::string_view message) override {
    // Indexed by the level's number, so the order must match LogLevel.
    static const char* const names[] = {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
    std::fprintf(stderr, "%-5s %.*s: %.*s\n", names[static_cast<int>(level)], static_cast<int>(target.size()),
                 target.data(), static_cast<int>(message.size()), message.data());
  }
};

std::mutex g_sink_mutex;
std::shared_ptr<LogSink>& sink_slot() {
  static std::shared_ptr<LogSink> sink = std::make_shared<StderrSink>();
  return sink;
}

std::shared_ptr<LogSink> current_sink() {
  std::lock_guard lock(g_sink_mutex);
  return sink_slot();
}

}  // namespace

void set_log_sink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(g_sink_mutex);
  sink_slot() = sink ? std::move(sink) : std::make_shared<StderrSink>();
}

void log(LogLevel level, std::string_view target, std::string_view message) {
  auto sink = current_sink();
  if (sink->enabled(level, target)) sink->write(level, target, message);
}

}  // namespace varnisk::core
