/*
 * Converts between system_clock times and RFC 3339 text. Writing splits a time into UTC day, time
 * of day and fraction; reading checks fixed positions first, then walks the optional fraction and
 * the zone, and subtracts the offset to reach UTC.
 */
#include "core/time_format.h"

#include <cstdio>

namespace varnisk::core {

using namespace std::chrono;

namespace {

// ".5", ".000001", ... or nothing for a whole second.
std::string fraction_text(nanoseconds sub_second) {
  if (sub_second == nanoseconds::zero()) return {};
  char digits[16];
  // Nine padded digits keep the place value: 250000000 ns becomes ".250000000", then ".25" once
  // the zeros are dropped.
  std::snprintf(digits, sizeof digits, ".%09lld", static_cast<long long>(sub_second.count()));
  std::string text(digits);
  while (text.back() == '0') text.pop_back();
  return text;
}

}  // namespace

std::string format_rfc3339_utc(system_clock::time_point time) {
  const auto nanos = time_point_cast<nanoseconds>(time);
  // floor rounds towards the past, so a time before 1970 still gets a non-negative time of day.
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

std::optional<system_clock::time_point> parse_rfc3339(std::string_view text) {
  // date-time = full-date "T" time [fraction] ("Z" / offset); "t", " " and "z" accepted as RFC 3339 allows.
  auto digits = [&](std::size_t pos, std::size_t n, int& out) {
    // Checks its own bounds, so callers may ask for digits past the end and get false.
    if (pos + n > text.size()) return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      v = v * 10 + (text[i] - '0');
    }
    out = v;
    return true;
  };
  int y, mo, d, h, mi, s;
  // The length test comes before any fixed index is read; 20 is the 19 characters up to the
  // seconds plus at least a "Z".
  if (!digits(0, 4, y) || text.size() < 20 || text[4] != '-' || !digits(5, 2, mo) || text[7] != '-' ||
      !digits(8, 2, d) || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !digits(11, 2, h) ||
      text[13] != ':' || !digits(14, 2, mi) || text[16] != ':' || !digits(17, 2, s)) {
    return std::nullopt;
  }
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ok() rejects days such as 30 February. Second 60 is let through for leap seconds and rolls
  // over in the sum below, 23:59:60 becoming the next midnight.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  std::size_t pos = 19;
  std::chrono::nanoseconds fraction{0};
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    long long nanos = 0;
    int scale = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the ninth are read but dropped. ".25" gives 25 with scale 2, and seven more
      // factors of ten make 250000000 ns.
      if (scale < 9) { nanos = nanos * 10 + (text[pos] - '0'); ++scale; }
      ++pos;
    }
    // A point must be followed by at least one digit.
    if (pos == start) return std::nullopt;
    while (scale++ < 9) nanos *= 10;
    fraction = std::chrono::nanoseconds{nanos};
  }
  std::chrono::minutes offset{0};
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int oh, om;
    if (!digits(pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' || !digits(pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    // The offset is how far local time is ahead of UTC, hence subtracted: 12:00+02:00 is 10:00Z.
    offset = std::chrono::minutes{oh * 60 + om};
    if (text[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Anything after the zone makes the whole text invalid.
  if (pos != text.size()) return std::nullopt;
  // Kept in whole seconds, whose range holds any four-digit year, until the limits are checked.
  const sys_seconds t =
      sys_days{ymd} + std::chrono::hours{h} + std::chrono::minutes{mi} + std::chrono::seconds{s} - offset;
  // The clock's nanosecond range ends in 2262; later (or far earlier) times saturate.
  constexpr auto kMax = std::chrono::duration_cast<std::chrono::seconds>(system_clock::duration::max()) - std::chrono::seconds{1};
  // kMax stops one second short of the clock's end, which leaves room to add the fraction without
  // overflow.
  if (t.time_since_epoch() >= kMax) return system_clock::time_point::max();
  if (t.time_since_epoch() <= -kMax) return system_clock::time_point::min();
  return system_clock::time_point{std::chrono::duration_cast<system_clock::duration>(t.time_since_epoch()) +
                                  std::chrono::duration_cast<system_clock::duration>(fraction)};
}

}  // namespace varnisk::core
