#pragma once
// Wall-clock instants as local time in a time zone (date/tz over the system's database).
#include <chrono>

#include <date/tz.h>

namespace varnisk::core {

// The local time of `time` in `zone`, to the second; UTC when there is no zone or the zone
// cannot convert it.
date::local_seconds local_seconds_in(const date::time_zone* zone, std::chrono::system_clock::time_point time);

// The system's time zone, or none when it cannot be told.
const date::time_zone* system_time_zone();

}  // namespace varnisk::core
