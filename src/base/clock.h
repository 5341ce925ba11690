// SPDX-License-Identifier: Apache-2.0
// The crawler's one seam to time: the monotonic clock for politeness, the wall clock for visit
// times, and sleeping. The system clock is used in the program; tests pass their own.
#pragma once

#include <chrono>

namespace pellam {

using Instant = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant monotonic_now() = 0;
  virtual WallTime wall_now() = 0;
  // Sleeps the whole `duration` on the monotonic clock, resuming after interruptions.
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
  // Sleeps like sleep_for, but ends early when the descriptor `fd` reports an error or a
  // hang-up (the reader of a pipe went away); true then.
  virtual bool sleep_watching(std::chrono::nanoseconds duration, int fd) = 0;
};

// The real clocks; one shared instance with no state.
Clock& system_clock();

}  // namespace pellam
