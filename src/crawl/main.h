// SPDX-License-Identifier: Apache-2.0
// The adapter's main program: run start (settings, agent, hello record, seeds), page handling
// (links into the frontier, text into a document) and the endless crawl loop. Each piece takes
// its record channel and clock, so tests can drive it without a process.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "allocator.h"
#include "clock.h"
#include "fetcher.h"
#include "frontier.h"
#include "links.h"
#include "redirect_chains.h"
#include "scope.h"
#include "records.h"

namespace pellam {

inline constexpr std::string_view ADAPTER_NAME = "tarvex/web";
inline constexpr std::string_view CATALOG_VERSION = "web-1";
inline constexpr std::uint64_t KEYWORD_TERMS = 15;
inline constexpr std::size_t MIN_TEXT_CHARS = 200;  // Unicode scalar values
inline constexpr std::chrono::seconds IDLE_SLEEP{30};
inline constexpr std::uint64_t PROGRESS_EVERY = 100;

struct RunState {
  Fetcher fetcher;  // shares the frontier's host table, and the scope
  std::shared_ptr<const ScopeRules> scope;
  Frontier frontier;
  PageLinks links{};  // the links of the page handled last, kept for their space
};

// What start-up leaves: a run to crawl, or nothing more to do (the interface query was answered).
using Started = std::optional<RunState>;

// Start-up, the corpus settings, the agent, the hello record and the seeds, in that order; the
// error is the message of the first failure, which ends the process with status 1. Seeds before
// a bad one were already queued. `test_root` (PEM), when given, is trusted besides the built-in
// web roots: for tests and benchmarks, never read from outside.
[[nodiscard]] std::expected<Started, std::string> start_run(std::span<const char* const> argv,
                                                           const HostChannel& channel,
                                                           Clock& clock = system_clock(),
                                                           std::string_view test_root = {});

// Feeds the page's links that lie inside the corpus to the frontier, resolved against its base
// element's address when it has one, then writes a document record when the page has
// MIN_TEXT_CHARS characters of text. A page whose robots meta tags or X-Robots-Tag lines
// (`robots_tags`) ask for it has no links followed, or gives no document. The error is the
// reason for a skip record: the page asks not to be indexed, too little text, or a document
// record that could not be written.
[[nodiscard]] std::expected<void, std::string> handle_page(RunState& state,
                                                           std::string_view address,
                                                           std::string_view body,
                                                           const HostChannel& channel,
                                                           std::span<const std::string> robots_tags = {});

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

  RunState& state_;
  const HostChannel& channel_;
  Clock& clock_;
  int log_;
  RedirectChains chains_;
  std::uint64_t read_ = 0;
  std::uint64_t written_ = 0;
};

// Crawls until a record cannot be written, which is fatal. Never returns.
[[noreturn]] void crawl(RunState& state, const HostChannel& channel, Clock& clock = system_clock());

// Writes "pellam: {message}\n" to standard error and ends the process with status 1.
[[noreturn]] void fatal(std::string_view message);

// The whole program: start-up, then the crawl. Returns only after the interface query.
// `test_root` as for start_run.
int run_main(int argc, const char* const* argv, std::string_view test_root = {});

}  // namespace pellam
