// SPDX-License-Identifier: Apache-2.0
// Politeness: when each host may be asked again. Every delay between two requests to one host is
// decided here, from how long the last request took, the host's crawl delay and what its answer
// asked for (a Retry-After, or a run of "too busy" answers), and kept by host id. It sends
// nothing and knows no addresses; which request is made, and when, is the fetcher's and the
// frontier's.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "clock.h"

namespace pellam {

// The floor of every politeness delay.
inline constexpr std::chrono::seconds MIN_DELAY{1};
// A host waits this many times as long as its last request took.
inline constexpr int DELAY_FACTOR = 5;
// The ceilings, each of its own rule, two minutes each today: the delay rule's,
inline constexpr std::chrono::seconds MAX_DELAY{120};
// a back-off's after busy answers,
inline constexpr std::chrono::seconds MAX_BACKOFF{120};
// a Retry-After's,
inline constexpr std::chrono::seconds MAX_RETRY_AFTER{120};
// and a robots file's crawl delay's, which is first read within 0 and CRAWL_DELAY_CLAMP seconds.
inline constexpr std::chrono::seconds MAX_CRAWL_DELAY{120};
inline constexpr double CRAWL_DELAY_CLAMP = 3600;

// What an answer says of the pace its server can take.
enum class Pace {
  ok,         // a 2xx answer: it ends a run of busy answers
  busy,       // 429 or 503 (for a robots file, 429 or any 5xx): the server asks for less
  unchanged,  // any other answer, or none
};

// An answer, as far as pace goes.
struct Answer {
  Pace pace = Pace::unchanged;
  // For a busy answer, its Retry-After read (read_retry_after): how long to stay away. Nothing
  // when there was none or it could not be read.
  std::optional<std::chrono::nanoseconds> retry_after;
};

// The delay rule: DELAY_FACTOR times `took`, at least `crawl_delay` and MIN_DELAY, at most
// MAX_DELAY. Example: 3 s -> 15 s; 0.1 s -> 1 s; 30 s -> 120 s.
[[nodiscard]] std::chrono::nanoseconds delay_after(std::chrono::nanoseconds took,
                                                   std::chrono::nanoseconds crawl_delay);

// The delay after the `run`th busy answer in a row that named no Retry-After: `delay` doubled
// `run` times, at most MAX_BACKOFF. Example: 1 s and run 3 -> 8 s.
[[nodiscard]] std::chrono::nanoseconds backed_off(std::chrono::nanoseconds delay, unsigned run);

// A Retry-After value (RFC 9110 section 10.2.3): delta-seconds, or an HTTP date after `now`;
// how long it asks to wait, at most MAX_RETRY_AFTER. Nothing when it is neither, or a date not after
// `now`. Example: "6" -> 6 s; "Fri, 31 Dec 1999 23:59:59 GMT" -> nothing (past).
[[nodiscard]] std::optional<std::chrono::nanoseconds> read_retry_after(std::string_view value, WallTime now);

// The longest wait among an answer's Retry-After values, each read by read_retry_after; nothing
// when none reads. Example: {"1", "100"} -> 100 s.
[[nodiscard]] std::optional<std::chrono::nanoseconds> longest_retry_after(std::span<const std::string> values,
                                                                          WallTime now);

// Each host's next permitted instant, by host id.
class Politeness {
 public:
  explicit Politeness(Clock& clock) : clock_(&clock) {}

  // The instant before which host `host` must not be asked again; nothing for a host never asked.
  [[nodiscard]] std::optional<Instant> permitted_at(std::uint32_t host) const;
  // Whether host `host` may be asked now: never asked, or its permitted instant has come.
  [[nodiscard]] bool may_ask_now(std::uint32_t host) const;

  // The crawl delay host `host`'s robots rules give (zero for none): the floor of its delays from
  // now on, the delay after the request that has just read them included.
  void set_crawl_delay(std::uint32_t host, std::chrono::nanoseconds crawl_delay);

  // A request to host `host` has just ended, after `took`, with `answer`. The host is next
  // permitted after the delay rule; a busy answer with a Retry-After keeps it away at least that
  // long, one without doubles the delay for each such answer in a row, until an ok answer.
  void after_request(std::uint32_t host, std::chrono::nanoseconds took, const Answer& answer = {});

  // Host `host` is not asked before `instant`, whatever its own delay allows.
  void hold_until(std::uint32_t host, Instant instant);

 private:
  struct Timing {
    std::optional<Instant> next_allowed;  // nothing until its first request
    std::chrono::nanoseconds crawl_delay{0};
    std::uint8_t busy_run = 0;  // busy answers in a row without a Retry-After
  };
  Timing& timing(std::uint32_t host);
  const Timing* find(std::uint32_t host) const;

  Clock* clock_;
  // By host id. A deque, as the host table's: one entry a host, never a doubled copy.
  std::deque<Timing> hosts_;
};

}  // namespace pellam
