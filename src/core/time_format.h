#pragma once
// RFC 3339 timestamps: as the program writes them (log lines, status records), and
// as it reads them from servers (mute ends, gateway credential expiry).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace varnisk::core {

// UTC, e.g. "2026-03-04T09:05:07Z" or "2026-03-04T09:05:07.25Z": the fraction of
// the second appears only when it is not zero, without trailing zeros, to the
// clock's resolution (nanoseconds at most).
std::string format_rfc3339_utc(std::chrono::system_clock::time_point time);

// A full date-time with "Z" or a numeric offset and an optional fraction of any length ("t",
// " " and "z" accepted as RFC 3339 allows); times outside the clock's range saturate to its
// ends. None for any other text.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

}  // namespace varnisk::core
