#pragma once
// The log file behind the logging front end: "desktop.log" in the log folder
// and two older copies, "desktop.1.log" and "desktop.2.log", each at most 1 MiB.
// Logging never reports a failure: a line that cannot be written is dropped.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/log.h"
#include "core/unique_fd.h"

namespace varnisk::state {

// Our own targets ("varnisk::...") log from Info up, every other target only
// warnings and errors.
bool log_enabled(core::LogLevel level, std::string_view target);

// "desktop.log" for number 0, "desktop.1.log", "desktop.2.log", ... after it.
std::string log_file_name(std::string_view base_name, std::uint64_t number);

// One line without its line feed: "{time} {level:<5} {target}: {message}".
// Control characters of target and message other than tab are escaped ("\n",
// "\r", "\x1b"), so text from outside can never start a line of its own.
std::string format_log_line(std::chrono::system_clock::time_point time, core::LogLevel level,
                            std::string_view target, std::string_view message);

class FileLogger final : public core::LogSink {
 public:
  static constexpr std::uint64_t kMaximumSize = 1048576;
  static constexpr std::uint64_t kNumberOfFiles = 3;

  // Opens (or creates) the current file in folder at once; the folder must exist.
  FileLogger(std::filesystem::path folder, const core::Clock& clock, std::string base_name = "desktop",
             std::uint64_t maximum_size = kMaximumSize, std::uint64_t number_of_files = kNumberOfFiles);

  bool enabled(core::LogLevel level, std::string_view target) const override;
  // Appends one line, rotating first when it would take the current file past
  // the maximum size (unless the file is empty: an oversized line still lands).
  void write(core::LogLevel level, std::string_view target, std::string_view message) override;

 private:
  // Both run under mutex_.
  void open_log_file();
  void rotate_log_files();
  std::filesystem::path file_path(std::uint64_t number) const;

  const core::Clock& clock_;
  const std::filesystem::path folder_;
  const std::string base_name_;
  const std::uint64_t maximum_size_;
  const std::uint64_t number_of_files_;

  std::mutex mutex_;
  core::UniqueFd file_;
  std::uint64_t current_size_ = 0;
};

// Set-up's step: creates the log folder (a failure only means lines are
// dropped), opens the log and makes it the process-wide sink.
std::shared_ptr<FileLogger> install_file_logger(const std::filesystem::path& folder, const core::Clock& clock);

}  // namespace varnisk::state
