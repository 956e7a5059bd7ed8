/*
 * Tests the log from the formatting of one line up to rotation under several threads. A write
 * passes the level filter, is formatted with the clock's time and escaped text, and is appended to
 * desktop.log, after a rotation if the line would push a non-empty file past the limit. The tests
 * use a manual clock, so whole lines can be compared byte for byte, and temporary folders, so
 * rotated files can be counted. Sizes are worked out from the fixed length of the line prefix.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "core/clock.h"
#include "state/file_logger.h"
#include "support/temp_folder.h"

using namespace std::chrono;
using varnisk::core::LogLevel;
using varnisk::state::FileLogger;
using varnisk::state::format_log_line;
using varnisk::state::log_enabled;
using varnisk::testing::TempFolder;

namespace {

constexpr std::uint64_t kMiB = 1048576;
// Whole seconds on purpose: a fraction would appear in the timestamp and lengthen the prefix that
// the size tests count on.
const system_clock::time_point kNow = sys_days{year{2026} / March / 4} + 9h + 5min + 7s;
// "2026-03-04T09:05:07Z INFO  varnisk::app: "
constexpr std::size_t kPrefixLength = 41;

// A file that cannot be opened reads as an empty string, so tests that care whether it exists
// check that separately.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces existing content. The stream is a temporary, so the data is flushed and the file closed
// before the function returns.
void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A message whose line, line feed included, is exactly `total` bytes long.
std::string message_for_line_of(std::size_t total, char fill = 'x') { return std::string(total - kPrefixLength - 1, fill); }

std::set<std::string> files_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

class FileLoggerTest : public ::testing::Test {
 protected:
  std::filesystem::path current() const { return folder_ / "desktop.log"; }
  // A higher number means an older file: desktop.1.log is the one most recently rotated out.
  std::filesystem::path older(int n) const { return folder_ / ("desktop." + std::to_string(n) + ".log"); }
  // The level and target are fixed because kPrefixLength is the length of the prefix they produce:
  // 20 for the time, 1 space, 6 for the padded level, 12 for the target and 2 for the colon and
  // space make 41.
  void info(FileLogger& logger, std::string_view message) { logger.write(LogLevel::Info, "varnisk::app", message); }

  TempFolder folder_;
  varnisk::core::ManualClock clock_{kNow};
};

}  // namespace

TEST(LogLine, FormatTable) {
  // The level is padded to five characters so that targets line up. Carriage return and line feed
  // become two visible characters, and the other control bytes tried here become \x with two hex
  // digits, while tab and 0x7f pass through. The target is escaped in the same way as the message.
  struct Case {
    LogLevel level;
    const char* target;
    const char* message;
    const char* line;
  } cases[] = {
      {LogLevel::Warn, "varnisk::app", "ayarlar yazılamadı", "2026-03-04T09:05:07Z WARN  varnisk::app: ayarlar yazılamadı"},
      {LogLevel::Error, "varnisk::net", "x", "2026-03-04T09:05:07Z ERROR varnisk::net: x"},
      {LogLevel::Info, "varnisk::sync", "", "2026-03-04T09:05:07Z INFO  varnisk::sync: "},
      {LogLevel::Info, "varnisk::app", "tab\tkept", "2026-03-04T09:05:07Z INFO  varnisk::app: tab\tkept"},
      // Outside text cannot start a line of its own or carry terminal escapes.
      {LogLevel::Info, "varnisk::app", "a\r\n2026-03-04T09:05:07Z ERROR varnisk::app: forged",
       "2026-03-04T09:05:07Z INFO  varnisk::app: a\\r\\n2026-03-04T09:05:07Z ERROR varnisk::app: forged"},
      {LogLevel::Info, "varnisk::app", "\x1b[31mred\x7f\x01", "2026-03-04T09:05:07Z INFO  varnisk::app: \\x1b[31mred\x7f\\x01"},
      {LogLevel::Warn, "lib\nx", "m", "2026-03-04T09:05:07Z WARN  lib\\nx: m"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_log_line(kNow, c.level, c.target, c.message), c.line) << c.message;
  // A fraction is written just when there is one, without trailing zeros: 250 ms gives ".25", not
  // ".250".
  EXPECT_EQ(format_log_line(kNow + 250ms, LogLevel::Info, "varnisk::app", "m"),
            "2026-03-04T09:05:07.25Z INFO  varnisk::app: m");
}

TEST(LogLine, LevelFilterTable) {
  // Targets that start with "varnisk", matched with case, are admitted from Info upwards; others
  // from Warn upwards. "varnis" falls short of the prefix and "Varnisk::app" differs in case, so
  // both lose their Info lines.
  struct Case {
    LogLevel level;
    const char* target;
    bool enabled;
  } cases[] = {
      {LogLevel::Info, "varnisk::app", true},      {LogLevel::Warn, "varnisk::app", true},
      {LogLevel::Error, "varnisk::app", true},     {LogLevel::Debug, "varnisk::app", false},
      {LogLevel::Trace, "varnisk::app", false},    {LogLevel::Info, "varnisk_desktop_lib::x", true},
      {LogLevel::Info, "varnisk", true},           {LogLevel::Info, "Varnisk::app", false},
      {LogLevel::Info, "varnis", false},           {LogLevel::Info, "hyper::client", false},
      {LogLevel::Warn, "hyper::client", true},     {LogLevel::Error, "hyper::client", true},
      {LogLevel::Debug, "hyper::client", false},   {LogLevel::Info, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_enabled(c.level, c.target), c.enabled) << c.target << " " << static_cast<int>(c.level);
  }
}

TEST_F(FileLoggerTest, WritesOnlyWhatTheFilterAdmits) {
  FileLogger logger(folder_.path(), clock_);
  logger.write(LogLevel::Info, "hyper::client", "library info");
  logger.write(LogLevel::Debug, "varnisk::app", "debug");
  logger.write(LogLevel::Warn, "hyper::client", "library warning");
  info(logger, "başlatıldı: sürüm 0.1.0 linux");
  // The logger is already built, so the later time in the third line shows that the clock is read
  // at each write: 07 plus 1.5 s gives 08.5.
  clock_.advance(1500ms);
  logger.write(LogLevel::Error, "varnisk::net", "a\nb");
  // Read while the logger is still alive, so a line has to reach the file by the time write
  // returns, not when the logger is destroyed.
  EXPECT_EQ(read_file(current()),
            "2026-03-04T09:05:07Z WARN  hyper::client: library warning\n"
            "2026-03-04T09:05:07Z INFO  varnisk::app: başlatıldı: sürüm 0.1.0 linux\n"
            "2026-03-04T09:05:08.5Z ERROR varnisk::net: a\\nb\n");
}

TEST_F(FileLoggerTest, AppendsToTheFileFoundAtStart) {
  write_file(current(), "earlier line\n");
  FileLogger logger(folder_.path(), clock_);
  info(logger, "m");
  EXPECT_EQ(read_file(current()), "earlier line\n2026-03-04T09:05:07Z INFO  varnisk::app: m\n");
  EXPECT_FALSE(std::filesystem::exists(older(1)));
}

// The file found at start counts towards the limit: rotation happens before a
// line would take it past 1 MiB, never when the file is empty.
TEST_F(FileLoggerTest, RotatesExactlyAtTheSizeBoundary) {
  // A line rotates when the file is not empty and existing + line exceeds 1048576. With 1048476
  // bytes present, a line of 100 fits exactly and one of 101 makes 1048577 and rotates.
  struct Case {
    std::size_t existing;
    std::size_t line;
    bool rotates;
  } cases[] = {
      {kMiB - 100, 100, false},     // lands exactly on 1048576 bytes
      {kMiB - 100, 101, true},      // one byte more
      {kMiB, 42, true},             // already full
      {0, 2 * kMiB, false},         // empty file: an oversized line still lands
      {1, 2 * kMiB, true},          // non-empty file: rotated first, then the oversized line
  };
  for (const auto& c : cases) {
    // Each case has its own folder, because a desktop.1.log left by an earlier case would spoil
    // the check that no rotation happened.
    TempFolder folder;
    const auto existing = std::string(c.existing, 'e');
    write_file(folder / "desktop.log", existing);
    // Must come after the file is written, since the logger takes over the size it finds when it
    // starts.
    FileLogger logger(folder.path(), clock_);
    // Line lengths must be at least 42. The helper subtracts 41 and 1 from an unsigned value, so
    // anything smaller would wrap round to a huge length.
    const auto message = message_for_line_of(c.line);
    info(logger, message);
    const auto line = "2026-03-04T09:05:07Z INFO  varnisk::app: " + message + "\n";
    ASSERT_EQ(line.size(), c.line);
    SCOPED_TRACE(testing::Message() << "existing " << c.existing << ", line " << c.line);
    if (c.rotates) {
      EXPECT_EQ(read_file(folder / "desktop.1.log"), existing);
      EXPECT_EQ(read_file(folder / "desktop.log"), line);
    } else {
      EXPECT_FALSE(std::filesystem::exists(folder / "desktop.1.log"));
      EXPECT_EQ(read_file(folder / "desktop.log"), existing + line);
    }
  }
}

TEST_F(FileLoggerTest, CountsItsOwnLinesTowardsTheLimit) {
  FileLogger logger(folder_.path(), clock_);
  // Leaves exactly 42 bytes free, the length of a line with an empty message: 41 of prefix and one
  // line feed.
  info(logger, message_for_line_of(kMiB - 42));
  info(logger, message_for_line_of(42));  // exactly full: no rotation
  EXPECT_EQ(std::filesystem::file_size(current()), kMiB);
  EXPECT_FALSE(std::filesystem::exists(older(1)));

  // The file is full, so even the shortest possible line has to go into a new one.
  info(logger, message_for_line_of(42, 'n'));  // the next line rotates
  EXPECT_EQ(std::filesystem::file_size(older(1)), kMiB);
  EXPECT_EQ(read_file(current()), "2026-03-04T09:05:07Z INFO  varnisk::app: " + std::string(42 - kPrefixLength - 1, 'n') + "\n");
}

TEST_F(FileLoggerTest, KeepsThreeFilesAndDropsTheOldest) {
  FileLogger logger(folder_.path(), clock_);
  const std::size_t large = 600000;  // two never fit in one file
  // Two lines would make 1200000 bytes, so each write after the first rotates. Writing d moves b
  // to desktop.2.log and drops a; writing e moves c there and drops b, leaving e, d and c from
  // newest to oldest.
  for (char mark : {'a', 'b', 'c', 'd', 'e'}) info(logger, message_for_line_of(large, mark));

  EXPECT_EQ(files_in(folder_.path()), (std::set<std::string>{"desktop.log", "desktop.1.log", "desktop.2.log"}));
  auto marks_of = [](const std::filesystem::path& path) {
    const auto text = read_file(path);
    // The first message character, right after the prefix, names the line. The size check turns a
    // missing, cut or doubled file into '?' instead of reading past the end.
    return text.size() == large ? text[kPrefixLength] : '?';
  };
  EXPECT_EQ(marks_of(current()), 'e');
  EXPECT_EQ(marks_of(older(1)), 'd');
  EXPECT_EQ(marks_of(older(2)), 'c');
}

// The constructor does not create the folder, and neither an ordinary line nor one above the limit
// may fail or bring it into being.
TEST_F(FileLoggerTest, DropsLinesWhenTheFolderIsMissing) {
  FileLogger logger(folder_ / "missing", clock_);
  info(logger, "lost");
  info(logger, message_for_line_of(2 * kMiB));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "missing"));
}

// Only a regular file of the log's own name takes lines: a link there (to a file outside, or
// dangling) is not written through, and a FIFO nobody reads never holds the logger.
TEST_F(FileLoggerTest, WritesNothingThroughALinkOrIntoAFifo) {
  const auto outside = folder_ / "outside.txt";
  write_file(outside, "precious");
  std::filesystem::create_directories(folder_ / "a");
  std::filesystem::create_symlink(outside, folder_ / "a" / "desktop.log");
  std::filesystem::create_directories(folder_ / "b");
  // The link's target does not exist, and opening the link for writing in the usual way would
  // create made.txt.
  std::filesystem::create_symlink(folder_ / "made.txt", folder_ / "b" / "desktop.log");
  std::filesystem::create_directories(folder_ / "c");
  // Opening a FIFO for writing normally blocks until a reader appears, so a logger that did so
  // would hang the test here.
  ASSERT_EQ(::mkfifo((folder_ / "c" / "desktop.log").c_str(), 0600), 0);
  for (const char* name : {"a", "b", "c"}) {
    FileLogger logger(folder_ / name, clock_);
    info(logger, "dropped");
  }
  EXPECT_EQ(read_file(outside), "precious");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "made.txt"));
  EXPECT_TRUE(std::filesystem::is_fifo(folder_ / "c" / "desktop.log"));
}

// Unlike a FileLogger built directly, the install function creates the folder with its parents.
// Lines then arrive through the global log functions and still pass the level filter.
TEST_F(FileLoggerTest, InstalledAsTheProcessSinkCreatesItsFolder) {
  const auto logs = folder_ / "data" / "logs";
  auto logger = varnisk::state::install_file_logger(logs, clock_);
  varnisk::core::log_info("varnisk::app", "başlatıldı");
  varnisk::core::log_info("hyper::client", "hidden");
  // The sink is process-wide, so it is detached before the logger and clock of this test go away.
  varnisk::core::set_log_sink(nullptr);
  EXPECT_EQ(read_file(logs / "desktop.log"), "2026-03-04T09:05:07Z INFO  varnisk::app: başlatıldı\n");
}

// Lines from many threads never mix, and the size count stays true to the
// file, so no file outgrows the limit across many rotations.
TEST_F(FileLoggerTest, ThreadsNeverInterleaveLines) {
  constexpr std::uint64_t kSmallLimit = 4096;
  // The small limit forces many rotations: 1200 lines of 61 to 110 bytes come to 102600 bytes,
  // about 25 files' worth. Most lines are therefore gone at the end, and the checks cover the
  // surviving files instead of counting lines.
  FileLogger logger(folder_.path(), clock_, "desktop", kSmallLimit);
  std::vector<std::thread> threads;
  for (char mark : {'a', 'b', 'c', 'd'}) {
    threads.emplace_back([&logger, mark] {
      for (int i = 0; i < 300; ++i) logger.write(LogLevel::Info, "varnisk::bg", std::string(20 + i % 50, mark));
    });
  }
  for (auto& thread : threads) thread.join();

  for (const auto& name : files_in(folder_.path())) {
    const auto text = read_file(folder_ / name);
    EXPECT_LE(text.size(), kSmallLimit) << name;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      // Has to stop the test on failure, because substr below throws on a line shorter than 40
      // characters.
      ASSERT_EQ(line.rfind("2026-03-04T09:05:07Z INFO  varnisk::bg: ", 0), 0u) << line;
      // One less than kPrefixLength, as "varnisk::bg" is one character shorter than
      // "varnisk::app".
      const auto message = line.substr(40);
      // Each thread repeats a single letter, so a second letter in the message means that two
      // writes were mixed.
      EXPECT_EQ(message, std::string(message.size(), message[0])) << name;
    }
  }
}
