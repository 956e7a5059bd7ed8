#pragma once
// Wall-clock instants as local time in a time zone (date/tz over the system's database, or
// the C library's local time of the process).
#include <chrono>

#include <date/tz.h>

namespace varnisk::core {

// The local time of `time` in `zone`, to the second; UTC when there is no zone or the zone
// cannot convert it.
date::local_seconds local_seconds_in(const date::time_zone* zone, std::chrono::system_clock::time_point time);

// The system's time zone, or none when it cannot be told.
const date::time_zone* system_time_zone();

// Where instants are read as local time: a zone of the tz database (none: UTC), or the
// process's own local time as the C library keeps it (TZ first, then the system's zone).
class LocalZone {
 public:
  // Implicit, so a zone of the database (or none, for UTC) serves where a choice is asked.
  LocalZone(const date::time_zone* zone = nullptr) : zone_(zone) {}
  static LocalZone of_process();
  date::local_seconds local_seconds(std::chrono::system_clock::time_point time) const;

 private:
  const date::time_zone* zone_ = nullptr;
  bool process_ = false;
};

}  // namespace varnisk::core
