#pragma once
// The captured log records as the file sink would print them ("LEVEL target: message"),
// for tests that look for a line.
#include <string>
#include <vector>

#include "support/log_capture.h"

namespace varnisk::net_testing {

inline std::vector<std::string> log_lines(const testing::LogCapture& log) {
  static const char* const names[] = {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
  std::vector<std::string> lines;
  for (const auto& r : log.records())
    lines.push_back(std::string(names[static_cast<int>(r.level)]) + " " + r.target + ": " + r.message);
  return lines;
}

inline bool log_contains(const testing::LogCapture& log, const std::string& part) {
  for (const auto& line : log_lines(log))
    if (line.find(part) != std::string::npos) return true;
  return false;
}

inline std::string log_text(const testing::LogCapture& log) {
  std::string out;
  for (const auto& line : log_lines(log)) out += line + "\n";
  return out;
}

}  // namespace varnisk::net_testing
