#pragma once
// RFC 3339 timestamps as the program writes them (log lines, status records).
#include <chrono>
#include <string>

namespace varnisk::core {

// UTC, e.g. "2026-03-04T09:05:07Z" or "2026-03-04T09:05:07.25Z": the fraction of
// the second appears only when it is not zero, without trailing zeros, to the
// clock's resolution (nanoseconds at most).
std::string format_rfc3339_utc(std::chrono::system_clock::time_point time);

}  // namespace varnisk::core
