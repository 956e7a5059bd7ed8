/*
 * Appends log lines to a file of limited size and shifts the older files up by one number when the
 * current one is full. A line is filtered and formatted before the mutex is taken; the size check,
 * the rotation and the write then run under it, so lines from several threads do not mix. The size
 * is counted in memory and taken from the file only on opening and after a failed write.
 */
#include "state/file_logger.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include "core/atomic_file.h"
#include "core/time_format.h"

namespace varnisk::state {
namespace {

std::string_view level_name(core::LogLevel level) {
  switch (level) {
    case core::LogLevel::Error: return "ERROR";
    case core::LogLevel::Warn: return "WARN";
    case core::LogLevel::Info: return "INFO";
    case core::LogLevel::Debug: return "DEBUG";
    case core::LogLevel::Trace: return "TRACE";
  }
  return "?";
}

void append_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    // Made unsigned first: where char is signed, the bytes of "ü" would be negative and count as
    // control characters. As it is, UTF-8 text passes unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 || c == '\t') {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      // Room for the backslash, the "x", two digits and the closing null: byte 27 becomes "\x1b".
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    }
  }
}

// The file's size as the system has it; 0 when it cannot tell.
std::uint64_t file_size(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

}  // namespace

bool log_enabled(core::LogLevel level, std::string_view target) {
  // Needs the levels to be ordered from Error upwards to Trace. Debug and Trace get past neither
  // test, whatever the target.
  if (level <= core::LogLevel::Warn) return true;
  return level == core::LogLevel::Info && target.starts_with("varnisk");
}

std::string log_file_name(std::string_view base_name, std::uint64_t number) {
  std::string name(base_name);
  if (number != 0) name += "." + std::to_string(number);
  return name + ".log";
}

std::string format_log_line(std::chrono::system_clock::time_point time, core::LogLevel level,
                            std::string_view target, std::string_view message) {
  std::string line = core::format_rfc3339_utc(time);
  line += ' ';
  const auto name = level_name(level);
  line += name;
  // "WARN" gets one space and "ERROR" none, so targets line up. The size test keeps the unsigned
  // subtraction from wrapping on a name longer than five.
  line.append(name.size() < 5 ? 5 - name.size() : 0, ' ');
  line += ' ';
  append_escaped(line, target);
  line += ": ";
  append_escaped(line, message);
  return line;
}

FileLogger::FileLogger(std::filesystem::path folder, const core::Clock& clock, std::string base_name,
                       std::uint64_t maximum_size, std::uint64_t number_of_files)
    : clock_(clock),
      folder_(std::move(folder)),
      base_name_(std::move(base_name)),
      maximum_size_(maximum_size),
      number_of_files_(number_of_files) {
  std::lock_guard lock(mutex_);
  open_log_file();
}

bool FileLogger::enabled(core::LogLevel level, std::string_view target) const { return log_enabled(level, target); }

void FileLogger::write(core::LogLevel level, std::string_view target, std::string_view message) {
  if (!log_enabled(level, target)) return;
  // The line feed is part of the string, so it counts towards the size and goes out in the same
  // write.
  const std::string line = format_log_line(clock_.now(), level, target, message) + '\n';

  std::lock_guard lock(mutex_);
  // With a maximum of 1048576 and 1048500 bytes in the file, a line of 76 bytes still fits; one of
  // 77 rotates first.
  if (current_size_ > 0 && current_size_ + line.size() > maximum_size_) rotate_log_files();
  if (!file_) return;
  // After a failed write, part of the line may be in the file: its size says how much.
  if (core::write_fully(file_.get(), line)) current_size_ += line.size();
  else current_size_ = file_size(file_.get());
}

std::filesystem::path FileLogger::file_path(std::uint64_t number) const {
  return folder_ / log_file_name(base_name_, number);
}

void FileLogger::open_log_file() {
  const auto path = file_path(0);
  // Only a regular file of the log's own name: a link there is never followed out of the
  // folder, and a FIFO never holds the program (nor each line) waiting for a reader.
  core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666));
  struct stat info {};
  // Checks the open descriptor rather than the path, so the file examined is the very one written
  // to.
  if (fd && (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))) fd.reset();
  if (!fd) {
    // With no file and a size of 0, `write` neither rotates nor opens again: later lines are
    // dropped.
    file_.reset();
    current_size_ = 0;
    return;
  }
  current_size_ = file_size(fd.get());
  file_ = std::move(fd);
}

void FileLogger::rotate_log_files() {
  file_.reset();
  std::error_code ignored;
  if (number_of_files_ > 0) std::filesystem::remove(file_path(number_of_files_ - 1), ignored);
  // Goes from the highest number down so no rename lands on a file still to be moved. With three
  // files, 2 has just been removed, then 1 becomes 2 and 0 becomes 1. With one file the loop does
  // not run, as removing number 0 was enough. Files that do not exist yet only set the ignored
  // error.
  for (std::uint64_t k = number_of_files_ > 1 ? number_of_files_ - 1 : 0; k-- > 0;) {
    std::filesystem::rename(file_path(k), file_path(k + 1), ignored);
  }
  open_log_file();
}

std::shared_ptr<FileLogger> install_file_logger(const std::filesystem::path& folder, const core::Clock& clock) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  // The constructor opens the file at once, so the folder has to be created before this.
  auto logger = std::make_shared<FileLogger>(folder, clock);
  core::set_log_sink(logger);
  return logger;
}

}  // namespace varnisk::state
