/*
 * Turns an instant into local seconds with an offset from a tz database zone or from localtime_r,
 * and reads it as UTC when that lookup fails.
 */
#include "core/local_time.h"

#include <time.h>

#include <ctime>

namespace varnisk::core {

date::local_seconds local_seconds_in(const date::time_zone* zone, std::chrono::system_clock::time_point time) {
  // floor rounds towards the past, so half a second before the epoch becomes -1, where a
  // truncating cast gives 0.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  if (zone != nullptr) {
    try {
      return zone->to_local(seconds);
    } catch (const std::exception&) {
    }
  }
  return date::local_seconds{seconds.time_since_epoch()};
}

const date::time_zone* system_time_zone() {
  try {
    return date::current_zone();
  } catch (const std::exception&) {
    return nullptr;
  }
}

LocalZone LocalZone::of_process() {
  LocalZone zone;
  zone.process_ = true;
  return zone;
}

date::local_seconds LocalZone::local_seconds(std::chrono::system_clock::time_point time) const {
  if (!process_) return local_seconds_in(zone_, time);
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const std::time_t t = static_cast<std::time_t>(seconds.time_since_epoch().count());
  ::tzset();  // TZ as it is now, not as the first conversion found it
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return date::local_seconds{seconds.time_since_epoch()};
  // tm_gmtoff is seconds east of UTC with daylight saving included, 10800 for three hours ahead.
  return date::local_seconds{seconds.time_since_epoch() + std::chrono::seconds{local.tm_gmtoff}};
}

}  // namespace varnisk::core
