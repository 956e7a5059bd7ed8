#include "core/local_time.h"

namespace varnisk::core {

date::local_seconds local_seconds_in(const date::time_zone* zone, std::chrono::system_clock::time_point time) {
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

}  // namespace varnisk::core
