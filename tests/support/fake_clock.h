// A clock the test moves by hand; sleeping moves it too.
#pragma once

#include "clock.h"

namespace pellam::testing {

class FakeClock final : public Clock {
 public:
  Instant monotonic = Instant{} + std::chrono::hours(1000);
  WallTime wall = WallTime{} + std::chrono::hours(500000);
  std::chrono::nanoseconds slept{0};

  Instant monotonic_now() override { return monotonic; }
  WallTime wall_now() override { return wall; }
  void sleep_for(std::chrono::nanoseconds d) override { advance(d); slept += d; }
  void advance(std::chrono::nanoseconds d) {
    monotonic += d;
    wall += std::chrono::duration_cast<WallTime::duration>(d);
  }
};

}  // namespace pellam::testing
