#include <gtest/gtest.h>

#include "core/time_format.h"

using namespace std::chrono;
using varnisk::core::format_rfc3339_utc;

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
