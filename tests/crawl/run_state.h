// SPDX-License-Identifier: Apache-2.0
// What the crawl driver's tests share: a run's state on a clock of the test's, and the outcome of
// a step or a page's handling as one text.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "run.h"
#include "servers.h"

namespace pellam::support {

inline RunState make_state(Clock& clock, ScopeRules scope = ScopeRules({}, {})) {
  auto hosts = std::make_shared<HostTable>();
  auto shared_scope = std::make_shared<const ScopeRules>(std::move(scope));
  auto fetcher = Fetcher::create(TEST_AGENT, hosts, shared_scope, clock);
  return RunState{std::move(*fetcher), std::move(shared_scope), Frontier(hosts, clock)};
}

// "done", or the error an outcome carries.
inline std::string outcome(const std::expected<void, std::string>& result) {
  return result ? "done" : result.error();
}

inline std::string words(std::size_t characters, std::string_view letter = "a") {
  std::string out;
  for (std::size_t i = 0; i < characters; ++i) out += letter;
  return out;
}

inline constexpr std::string_view PAGE = "http://site.test/page";

}  // namespace pellam::support
