#include "clock.h"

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
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace pellam
