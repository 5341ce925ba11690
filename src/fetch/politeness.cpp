// SPDX-License-Identifier: Apache-2.0
#include "politeness.h"

#include <algorithm>
#include <string>

#include <curl/curl.h>

#include "text.h"

namespace pellam {

// Works out how long a host must be left alone and keeps the result as one instant per host id.
// After a request, its duration becomes a delay, a busy answer may lengthen that delay, and the
// monotonic clock's reading plus the delay replaces the host's instant, which the query methods
// only read. Retry-After texts are parsed apart from this, against wall time, into durations that
// arrive with the answer. A hold or a new crawl delay only moves an existing instant later, while
// after_request overwrites it, so a hold meant to outlast a request's own delay must come after
// that call.
std::chrono::nanoseconds delay_after(std::chrono::nanoseconds took, std::chrono::nanoseconds crawl_delay) {
  const std::chrono::nanoseconds floor = std::max<std::chrono::nanoseconds>(crawl_delay, MIN_DELAY);
  return std::clamp<std::chrono::nanoseconds>(took * DELAY_FACTOR, floor, MAX_DELAY);
}

std::chrono::nanoseconds backed_off(std::chrono::nanoseconds delay, unsigned run) {
  // Stopping at the cap keeps a long run from overflowing: 1 s reaches 128 s after seven doublings
  // and is returned as 120 s.
  for (unsigned i = 0; i < run && delay < MAX_BACKOFF; ++i) delay *= 2;
  return std::min<std::chrono::nanoseconds>(delay, MAX_BACKOFF);
}

std::optional<std::chrono::nanoseconds> read_retry_after(std::string_view value, WallTime now) {
  value = trim_white_space(value);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Delta-seconds: any number of digits, read no further than the cap.
    std::int64_t seconds = 0;
    for (char c : value) {
      seconds = seconds * 10 + (c - '0');
      // Checked after each digit, so endless digits cannot overflow: "999" returns the cap at its
      // third digit.
      if (seconds >= MAX_RETRY_AFTER.count()) return MAX_RETRY_AFTER;
    }
    return std::chrono::seconds(seconds);
  }
  // An HTTP date, in any of the three forms HTTP allows, as libcurl reads dates.
  const time_t at = curl_getdate(std::string(value).c_str(), nullptr);
  if (at == -1) return std::nullopt;
  const auto wait = std::chrono::system_clock::from_time_t(at) - now;
  if (wait <= WallTime::duration::zero()) return std::nullopt;
  return std::min<std::chrono::nanoseconds>(std::chrono::duration_cast<std::chrono::nanoseconds>(wait), MAX_RETRY_AFTER);
}

std::optional<std::chrono::nanoseconds> longest_retry_after(std::span<const std::string> values, WallTime now) {
  std::optional<std::chrono::nanoseconds> longest;
  for (const std::string& value : values)
    if (const auto wait = read_retry_after(value, now); wait && (!longest || *wait > *longest)) longest = wait;
  return longest;
}

Politeness::Timing& Politeness::timing(std::uint32_t host) {
  // Ids index the deque directly, so growing it also creates empty entries for lower ids, which
  // still count as never asked.
  if (hosts_.size() <= host) hosts_.resize(std::size_t{host} + 1);
  return hosts_[host];
}

const Politeness::Timing* Politeness::find(std::uint32_t host) const {
  return host < hosts_.size() ? &hosts_[host] : nullptr;
}

std::optional<Instant> Politeness::permitted_at(std::uint32_t host) const {
  const Timing* t = find(host);
  return t != nullptr ? t->next_allowed : std::nullopt;
}

bool Politeness::may_ask_now(std::uint32_t host) const {
  const auto at = permitted_at(host);
  return !at || *at <= clock_->monotonic_now();
}

void Politeness::set_crawl_delay(std::uint32_t host, std::chrono::nanoseconds crawl_delay) {
  Timing& t = timing(host);
  t.crawl_delay = crawl_delay;
  // A host without an instant stays free for its first request; the stored crawl delay then counts
  // from after_request on.
  if (t.next_allowed && crawl_delay > std::chrono::nanoseconds::zero())
    hold_until(host, clock_->monotonic_now() + std::min<std::chrono::nanoseconds>(crawl_delay, MAX_CRAWL_DELAY));
}

void Politeness::after_request(std::uint32_t host, std::chrono::nanoseconds took, const Answer& answer) {
  Timing& t = timing(host);
  std::chrono::nanoseconds delay = delay_after(took, t.crawl_delay);
  switch (answer.pace) {
    case Pace::ok: t.busy_run = 0; break;
    case Pace::unchanged: break;
    case Pace::busy:
      if (answer.retry_after) {
        // A Retry-After can lengthen the delay but not shorten it, and it leaves busy_run as it
        // was.
        delay = std::max(delay, std::min<std::chrono::nanoseconds>(*answer.retry_after, MAX_RETRY_AFTER));
      } else {
        // Deliberate: the first busy answer already doubles the delay, since the delay that was
        // kept is the one the server has just called too short.
        t.busy_run = static_cast<std::uint8_t>(std::min(t.busy_run + 1, 64));
        // A request of 0.5 s gives 2.5 s, so the first such answer waits 5 s and the second 10 s.
        delay = backed_off(delay, t.busy_run);
      }
      break;
  }
  t.next_allowed = clock_->monotonic_now() + delay;
}

void Politeness::hold_until(std::uint32_t host, Instant instant) {
  Timing& t = timing(host);
  t.next_allowed = t.next_allowed ? std::max(*t.next_allowed, instant) : instant;
}

}  // namespace pellam
