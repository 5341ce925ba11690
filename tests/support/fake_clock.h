// SPDX-License-Identifier: Apache-2.0
// A clock the test moves by hand; sleeping moves it too.
#pragma once

#include <poll.h>

#include "clock.h"

namespace pellam::support {

class FakeClock final : public Clock {
 public:
  Instant monotonic = Instant{} + std::chrono::hours(1000);
  WallTime wall = WallTime{} + std::chrono::hours(500000);
  std::chrono::nanoseconds slept{0};

  Instant monotonic_now() override { return monotonic; }
  WallTime wall_now() override { return wall; }
  void sleep_for(std::chrono::nanoseconds d) override { advance(d); slept += d; }
  // The whole sleep at once; then whether `fd` has an error or hang-up to report.
  bool sleep_watching(std::chrono::nanoseconds d, int fd) override {
    sleep_for(d);
    pollfd watched{fd, 0, 0};
    return ::poll(&watched, 1, 0) == 1;
  }
  void advance(std::chrono::nanoseconds d) {
    monotonic += d;
    wall += std::chrono::duration_cast<WallTime::duration>(d);
  }
};

}  // namespace pellam::support
