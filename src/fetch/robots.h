// SPDX-License-Identifier: Apache-2.0
// Robots rules: the groups of a robots file that address this crawler (by its token) or else
// every agent, their crawl delay, and the verdict on one address. Pure text work; fetching the
// file and keeping each host's rules belong to the fetcher. The rules follow the Robots Exclusion
// Protocol, RFC 9309, where it speaks; Crawl-delay is a common extension it does not define.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellam {

struct RobotsRule {
  bool allows = false;
  std::string pattern;  // as written, trimmed
  bool operator==(const RobotsRule&) const = default;
};

struct RobotsRules {
  std::vector<RobotsRule> rules;  // empty: everything is allowed
  std::chrono::nanoseconds crawl_delay{0};
};

// The rules a robots file addresses to `token` (lower case), or else to "*": groups naming the
// token exactly win over "*" groups, and several groups for one agent are joined, as RFC 9309
// section 2.2.1 asks; their rules are joined in file order and the largest crawl
// delay (clamped to 0..3600 s, then at most MAX_CRAWL_DELAY) applies. Lines it cannot read are
// skipped; a file that is not valid UTF-8 gives no rules. Never fails.
[[nodiscard]] RobotsRules parse_robots(std::string_view text, std::string_view token);

// Whether a robots `pattern` matches `rest` (path and query), by bytes: "*" stands for any run,
// a final "$" anchors the pattern at the end of `rest` (RFC 9309 section 2.2.3), and each piece is placed at its first
// occurrence (see wildcard_matches). Linear in the lengths of both.
[[nodiscard]] bool rule_matches(std::string_view pattern, std::string_view rest);

// Whether `rules` let `rest` be fetched: the longest matching pattern decides (every "*" and "$"
// counted), an Allow wins a tie of lengths, and an address no rule matches is allowed (RFC 9309
// section 2.2.2).
[[nodiscard]] bool robots_allow(const std::vector<RobotsRule>& rules, std::string_view rest);

namespace detail {
// Reads a crawl-delay value: a decimal number with an optional sign, fraction and exponent, or
// inf and infinity in any case. Nothing when it is not one.
std::optional<double> read_decimal(std::string_view text);
}  // namespace detail

}  // namespace pellam
