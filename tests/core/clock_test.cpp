/*
 * Checks that a manual clock stands still until advanced and then moves wall and steady time
 * equally, and that the jitter value is cut to 100 ns steps.
 */
#include <gtest/gtest.h>

#include "core/clock.h"

using namespace std::chrono_literals;

TEST(ManualClock, MovesBothTimeLinesOnlyWhenTold) {
  varnisk::core::ManualClock clock(std::chrono::system_clock::time_point{} + 100s);
  const auto wall = clock.now();
  const auto steady = clock.steady_now();
  EXPECT_EQ(clock.now(), wall);
  clock.advance(1500ms);
  EXPECT_EQ(clock.now() - wall, 1500ms);
  EXPECT_EQ(clock.steady_now() - steady, 1500ms);
}

TEST(ClockJitter, SubSecondNanosInHundredNanosecondSteps) {
  using namespace std::chrono;
  using varnisk::core::clock_jitter_nanos;
  const auto noon = system_clock::time_point{} + hours{12} + duration_cast<system_clock::duration>(nanoseconds{123'456'789});
  // 123456789 ns holds 1234567 whole steps, so the last two digits become zero.
  EXPECT_EQ(clock_jitter_nanos(noon), 123'456'700u);
  EXPECT_EQ(clock_jitter_nanos(system_clock::time_point{} - seconds{5}), 7u);
}
