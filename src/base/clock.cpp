// SPDX-License-Identifier: Apache-2.0
#include "clock.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace pellam {
namespace {

class SystemClock final : public Clock {
 public:
  Instant monotonic_now() override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() override { return std::chrono::system_clock::now(); }
  void sleep_for(std::chrono::nanoseconds duration) override {
    if (duration <= std::chrono::nanoseconds::zero()) return;
    // An absolute deadline on the monotonic clock: a signal that interrupts the sleep only
    // makes it start again towards the same instant, so it is never cut short or stretched.
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const auto total = std::chrono::nanoseconds(deadline.tv_nsec) + duration;
    deadline.tv_sec += static_cast<time_t>(total.count() / 1'000'000'000);
    deadline.tv_nsec = static_cast<long>(total.count() % 1'000'000'000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
  }
  bool sleep_watching(std::chrono::nanoseconds duration, int fd) override {
    const Instant deadline = monotonic_now() + duration;
    for (;;) {
      const auto left = deadline - monotonic_now();
      if (left <= std::chrono::nanoseconds::zero()) return false;
      // Asking for no events still reports errors and hang-ups. poll counts milliseconds, so
      // it is asked for at least the time left and the loop ends on the clock, not on poll.
      pollfd watched{fd, 0, 0};
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      const int ready = ::poll(&watched, 1, static_cast<int>(std::min<long long>(ms, 60'000)));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) {
        sleep_for(left);  // nothing to watch; a plain sleep
        return false;
      }
    }
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace pellam
