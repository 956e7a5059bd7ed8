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
