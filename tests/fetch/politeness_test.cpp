// SPDX-License-Identifier: Apache-2.0
#include "politeness.h"

#include <fmt/chrono.h>
#include <gtest/gtest.h>

#include "fake_clock.h"

namespace pellam {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Five times the request, at least the crawl delay and a second, at most two minutes.
TEST(DelayAfter, FiveTimesTheRequestWithinItsBounds) {
  struct Case {
    nanoseconds took, crawl_delay, delay;
  };
  const Case cases[] = {
      {3s, 0s, 15s}, {30s, 0s, 120s}, {100ms, 0s, 1s}, {0s, 0s, 1s},
      {100ms, 10s, 10s}, {3s, 10s, 15s}, {0s, 500ms, 1s}, {0s, 120s, 120s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.took, c.crawl_delay));
    EXPECT_EQ(delay_after(c.took, c.crawl_delay), c.delay);
  }
}

// Doubled once for each busy answer in a row, held to the ceiling: the plain twin doubles in a
// wide type and caps at the end.
TEST(BackedOff, DoublesUpToTheCeiling) {
  for (const nanoseconds delay : {nanoseconds(1s), nanoseconds(1500ms), nanoseconds(15s), nanoseconds(120s)}) {
    for (unsigned run = 0; run <= 70; ++run) {
      SCOPED_TRACE(fmt::format("{} {}", delay, run));
      const long double twin = std::min<long double>(static_cast<long double>(delay.count()) * std::pow(2.0L, run),
                                                     static_cast<long double>(nanoseconds(120s).count()));
      EXPECT_EQ(backed_off(delay, run).count(), static_cast<nanoseconds::rep>(twin));
    }
  }
}

TEST(ReadRetryAfter, SecondsOrADateAhead) {
  const support::FakeClock clock;
  const auto date = [&](std::chrono::seconds from_now, std::string_view form) {
    return fmt::format(fmt::runtime(form), std::chrono::floor<std::chrono::seconds>(clock.wall + from_now));
  };
  struct Case {
    std::string value;
    std::optional<nanoseconds> wait;
  };
  const Case cases[] = {
      {"6", 6s},
      {" 0 ", 0s},
      {"119", 119s},
      {"120", 120s},
      {"99999999999999999999999", 120s},
      {date(7s, "{:%a, %d %b %Y %H:%M:%S} GMT"), 7s},                // the IMF form
      {date(30s, "{:%A, %d-%b-%y %H:%M:%S} GMT"), 30s},              // RFC 850's
      {date(9s, "{:%a %b %e %H:%M:%S %Y}"), 9s},                     // asctime's
      {date(3600s, "{:%a, %d %b %Y %H:%M:%S} GMT"), 120s},
      {date(0s, "{:%a, %d %b %Y %H:%M:%S} GMT"), std::nullopt},      // not after now
      {date(-60s, "{:%a, %d %b %Y %H:%M:%S} GMT"), std::nullopt},
      {"", std::nullopt},
      {"soon", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(read_retry_after(c.value, clock.wall), c.wait);
  }
}

// Of an answer's several Retry-After lines, the longest wait counts, wherever it stands; lines
// that do not read count for nothing.
TEST(LongestRetryAfter, TheLongestWaitCounts) {
  const support::FakeClock clock;
  using Lines = std::vector<std::string>;
  EXPECT_EQ(longest_retry_after(Lines{"1", "100"}, clock.wall), 100s);
  EXPECT_EQ(longest_retry_after(Lines{"100", "1"}, clock.wall), 100s);
  EXPECT_EQ(longest_retry_after(Lines{"soon", "5"}, clock.wall), 5s);
  EXPECT_EQ(longest_retry_after(Lines{"soon"}, clock.wall), std::nullopt);
  EXPECT_EQ(longest_retry_after(Lines{}, clock.wall), std::nullopt);
  EXPECT_EQ(longest_retry_after(Lines{"3", "99999"}, clock.wall), 120s);
}

// The rules above, kept by host: a host never asked has no instant; every request moves it; a
// busy run backs off until an ok answer; a Retry-After counts in full, to the ceiling, checked on
// a clock the test sets.
TEST(Politeness, EachRequestMovesItsHostsInstant) {
  support::FakeClock clock;
  Politeness politeness(clock);
  EXPECT_EQ(politeness.permitted_at(3), std::nullopt);
  EXPECT_TRUE(politeness.may_ask_now(3));
  politeness.after_request(3, 2s);
  EXPECT_EQ(politeness.permitted_at(3), clock.monotonic + 10s);
  EXPECT_FALSE(politeness.may_ask_now(3));
  EXPECT_EQ(politeness.permitted_at(2), std::nullopt);  // hosts below it are still unasked

  const Answer busy{Pace::busy, std::nullopt};
  const std::pair<Answer, nanoseconds> answers[] = {
      {busy, 2s}, {busy, 4s}, {Answer{}, 1s}, {busy, 8s}, {Answer{Pace::ok, std::nullopt}, 1s}, {busy, 2s},
      {Answer{Pace::busy, 6s}, 6s}, {Answer{Pace::busy, 600s}, 120s}, {busy, 4s},
  };
  for (const auto& [answer, delay] : answers) {
    politeness.after_request(7, 0s, answer);
    EXPECT_EQ(politeness.permitted_at(7), clock.monotonic + delay);
    clock.advance(delay);
  }
}

TEST(Politeness, CrawlDelayAndHolding) {
  support::FakeClock clock;
  Politeness politeness(clock);
  politeness.set_crawl_delay(1, 10s);  // not asked yet: no instant
  EXPECT_EQ(politeness.permitted_at(1), std::nullopt);
  politeness.after_request(1, 0s);
  EXPECT_EQ(politeness.permitted_at(1), clock.monotonic + 10s);
  politeness.after_request(2, 0s);
  politeness.set_crawl_delay(2, 30s);  // read after the request it was read with
  EXPECT_EQ(politeness.permitted_at(2), clock.monotonic + 30s);
  politeness.hold_until(2, clock.monotonic + 5s);  // sooner: no change
  EXPECT_EQ(politeness.permitted_at(2), clock.monotonic + 30s);
  politeness.hold_until(2, clock.monotonic + 50s);
  EXPECT_EQ(politeness.permitted_at(2), clock.monotonic + 50s);
}

}  // namespace
}  // namespace pellam
