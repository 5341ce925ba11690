// SPDX-License-Identifier: Apache-2.0
#include "clock.h"

#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

namespace pellam {
namespace {

using namespace std::chrono_literals;

// The real clock's sleeps last at least what was asked (checked with no upper bound but the
// test's own time limit), and a watched sleep ends early only on a hang-up.
TEST(SystemClock, SleepsTheWholeDuration) {
  Clock& clock = system_clock();
  const Instant before = clock.monotonic_now();
  clock.sleep_for(30ms);
  EXPECT_GE(clock.monotonic_now() - before, 30ms);
  clock.sleep_for(-1s);  // nothing to sleep

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const Instant watched = clock.monotonic_now();
  EXPECT_FALSE(clock.sleep_watching(30ms, fds[1]));
  EXPECT_GE(clock.monotonic_now() - watched, 30ms);
  ::close(fds[0]);  // the reader goes away
  const Instant hung_up = clock.monotonic_now();
  EXPECT_TRUE(clock.sleep_watching(600s, fds[1]));
  EXPECT_LT(clock.monotonic_now() - hung_up, 60s);
  ::close(fds[1]);
}

TEST(SystemClock, WallAndMonotonicMove) {
  Clock& clock = system_clock();
  const Instant a = clock.monotonic_now();
  const WallTime w = clock.wall_now();
  clock.sleep_for(1ms);
  EXPECT_GT(clock.monotonic_now(), a);
  EXPECT_GE(clock.wall_now(), w);
}

}  // namespace
}  // namespace pellam
