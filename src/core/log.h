#pragma once
// The logging front end every module calls. The sink behind it (the rotating
// log file) is installed at set-up; until then records go to standard error.
// Targets are "varnisk::app", "varnisk::net", ... ; messages are Turkish.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace varnisk::core {

enum class LogLevel { Error, Warn, Info, Debug, Trace };

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual bool enabled(LogLevel level, std::string_view target) const = 0;
  virtual void write(LogLevel level, std::string_view target, std::string_view message) = 0;
};

// Installs the process-wide sink (null restores the standard-error sink).
void set_log_sink(std::shared_ptr<LogSink> sink);

void log(LogLevel level, std::string_view target, std::string_view message);
inline void log_error(std::string_view target, std::string_view message) { log(LogLevel::Error, target, message); }
inline void log_warn(std::string_view target, std::string_view message) { log(LogLevel::Warn, target, message); }
inline void log_info(std::string_view target, std::string_view message) { log(LogLevel::Info, target, message); }
// A failure nobody answers for: "{what}: {error}" as a warning; nothing on success.
inline void log_failure(std::string_view target, const Status& status, std::string_view what) {
  if (!status) log_warn(target, std::string(what) + ": " + status.error());
}

}  // namespace varnisk::core
