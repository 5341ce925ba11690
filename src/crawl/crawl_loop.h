// SPDX-License-Identifier: Apache-2.0
// The crawl loop: the next due address waited for, fetched, handled and reported, pass after
// pass, and a redirect's target queued as a new address. Each pass takes the record channel and
// clock it was made with, so tests can drive it without a process.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "clock.h"
#include "fetcher.h"
#include "records.h"
#include "redirect_chains.h"
#include "run.h"

namespace pellam {

inline constexpr std::chrono::seconds IDLE_SLEEP{30};
inline constexpr std::uint64_t PROGRESS_EVERY = 100;

// The crawl loop, one pass at a time.
class Crawl {
 public:
  // Progress lines go to the descriptor `log`.
  Crawl(RunState& state, const HostChannel& channel, Clock& clock = system_clock(), int log = 2)
      : state_(state), channel_(channel), clock_(clock), log_(log) {}

  // One pass: the next due address waited for, fetched, handled and reported; or, when nothing
  // is due, the idle sleep. The error is the message that must end the run: a record could not
  // be written, or the host's end of standard output hung up while the crawl was waiting.
  [[nodiscard]] std::expected<void, std::string> step();

  std::uint64_t read() const { return read_; }
  std::uint64_t written() const { return written_; }

 private:
  // Sleeps for `duration`, never cut short; the error when the host's end of standard output
  // hung up meanwhile. Nothing is written while the crawl waits, so a host that went away
  // shows only that way, and it ends the run as a failed record would.
  [[nodiscard]] std::expected<void, std::string> wait(std::chrono::nanoseconds duration);
  // A page at `address`, with `behind` redirects behind it, redirected (`fetched.moved_to`): its
  // target is queued as a link of the page would be, unless the chain is long enough already,
  // when the reason says so instead.
  void queue_target(FetchResult& fetched, std::string_view address, unsigned behind);
  // The address's record: the page handled into a document, or a skip with the reason there is
  // none. The error is a record that could not be written.
  [[nodiscard]] std::expected<void, std::string> report(std::string_view address, FetchResult& fetched);
  // After every PROGRESS_EVERY addresses read, the progress line and a mark record.
  [[nodiscard]] std::expected<void, std::string> mark_progress();

  RunState& state_;
  const HostChannel& channel_;
  Clock& clock_;
  int log_;
  RedirectChains chains_;
  std::uint64_t read_ = 0;
  std::uint64_t written_ = 0;
};

// Crawls until a record cannot be written, which is fatal. Never returns.
[[noreturn]] void crawl(RunState& state, const HostChannel& channel, Clock& clock = system_clock(),
                        const PassObserver& observe = {});

}  // namespace pellam
