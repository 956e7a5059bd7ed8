#include <gtest/gtest.h>

#include "core/time_format.h"

#include <optional>

using namespace std::chrono;
using varnisk::core::format_rfc3339_utc;
using varnisk::core::parse_rfc3339;

TEST(TimeFormat, Rfc3339UtcWritesAFractionOnlyWhenThereIsOne) {
  const sys_days march_4{year{2026} / March / 4};
  const auto at_9_05_07 = march_4 + 9h + 5min + 7s;
  struct Case {
    system_clock::time_point time;
    const char* text;
  } cases[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00Z"},
      {at_9_05_07, "2026-03-04T09:05:07Z"},
      {at_9_05_07 + 500ms, "2026-03-04T09:05:07.5Z"},
      {at_9_05_07 + 120ms, "2026-03-04T09:05:07.12Z"},
      {at_9_05_07 + 1us, "2026-03-04T09:05:07.000001Z"},
      {at_9_05_07 + 123456789ns, "2026-03-04T09:05:07.123456789Z"},
      {at_9_05_07 + 100ns, "2026-03-04T09:05:07.0000001Z"},
      {sys_days{year{2024} / February / 29} + 23h + 59min + 59s + 999999999ns, "2024-02-29T23:59:59.999999999Z"},
      {sys_days{year{2000} / January / 1}, "2000-01-01T00:00:00Z"},
      // Before 1970 the second still counts forward from the start of its minute.
      {system_clock::time_point{} - 500ms, "1969-12-31T23:59:59.5Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_rfc3339_utc(c.time), c.text);
}

TEST(TimeFormat, Rfc3339ReadsZuluOffsetsAndFractions) {
  const auto noon = sys_days{year{2026} / December / 14} + 12h;
  struct Case {
    const char* text;
    std::optional<system_clock::time_point> time;
  } cases[] = {
      {"2026-12-14T12:00:00Z", noon},
      {"2026-12-14T15:00:00+03:00", noon},
      {"2026-12-14T11:30:00.5-00:30", noon + 500ms},
      {"2026-12-14t12:00:00z", noon},
      {"2026-12-14 12:00:00Z", noon},
      {"2026-12-14T12:00:00.1234567891Z", noon + 123456789ns},  // past nanoseconds: cut
      {"2016-12-31T23:59:60Z", sys_days{year{2017} / January / 1}},  // a leap second
      {"2999-01-01T00:00:00Z", system_clock::time_point::max()},
      {"1000-01-01T00:00:00Z", system_clock::time_point::min()},
      {"2026-12-14", std::nullopt},
      {"2026-12-14T12:00:00", std::nullopt},
      {"2026-02-30T00:00:00Z", std::nullopt},
      {"soon", std::nullopt},
      {"2026-12-14T12:00:00Zx", std::nullopt},
      {"2026-12-14T24:00:00Z", std::nullopt},
      {"2026-12-14T12:00:00.Z", std::nullopt},
      {"2026-12-14T12:00:00+0300", std::nullopt},
      {"2026-12-14T12:00:00+24:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.time) << c.text;
}
