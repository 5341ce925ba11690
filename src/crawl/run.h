// SPDX-License-Identifier: Apache-2.0
// Run start: the command line, the corpus settings, the agent, the hello record and the seeds,
// and what they make: the run's state, which the crawl loop (crawl_loop.h) owns until the process
// ends. Also the whole program (run_main) and its one fatal report.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "clock.h"
#include "fetcher.h"
#include "frontier.h"
#include "links.h"
#include "records.h"
#include "scope.h"

namespace pellam {

inline constexpr std::string_view ADAPTER_NAME = "tarvex/web";
inline constexpr std::string_view CATALOG_VERSION = "web-1";
inline constexpr std::uint64_t KEYWORD_TERMS = 15;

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

// Writes "pellam: {message}\n" to standard error and ends the process with status 1.
[[noreturn]] void fatal(std::string_view message);

// What benchmarks are shown of the crawl after each pass (crawl_loop.h).
class Crawl;
using PassObserver = std::function<void(const RunState& state, const Crawl& loop)>;

// The whole program: start-up, then the crawl. Returns only after the interface query.
// `test_root` as for start_run; `observe`, for benchmarks, sees the run after each pass.
int run_main(int argc, const char* const* argv, std::string_view test_root = {}, const PassObserver& observe = {});

}  // namespace pellam
