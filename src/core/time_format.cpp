#include "core/time_format.h"

#include <cstdio>

namespace varnisk::core {

using namespace std::chrono;

namespace {

// ".5", ".000001", ... or nothing for a whole second.
std::string fraction_text(nanoseconds sub_second) {
  if (sub_second == nanoseconds::zero()) return {};
  char digits[16];
  std::snprintf(digits, sizeof digits, ".%09lld", static_cast<long long>(sub_second.count()));
  std::string text(digits);
  while (text.back() == '0') text.pop_back();
  return text;
}

}  // namespace

std::string format_rfc3339_utc(system_clock::time_point time) {
  const auto nanos = time_point_cast<nanoseconds>(time);
  const auto day = floor<days>(nanos);
  const auto in_day = nanos - day;
  const year_month_day date{day};
  const hh_mm_ss clock_time{in_day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02lld", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock_time.hours().count()), static_cast<int>(clock_time.minutes().count()),
                static_cast<long long>(clock_time.seconds().count()));
  return text + fraction_text(clock_time.subseconds()) + "Z";
}

}  // namespace varnisk::core
