// SPDX-License-Identifier: Apache-2.0
// Robots rules from any bytes a server may send. The input is a robots file, then after a NUL
// the addresses' rests to decide, one per line. Properties: reading never fails and keeps its
// bounds; a file that is not valid UTF-8 gives no rules; and every verdict equals that of a slow
// matcher written here straight from the rules: pieces placed at their first occurrence, found
// by trying every position in turn.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "politeness.h"
#include "robots.h"
#include "text.h"

namespace {

bool slow_matches(std::string_view pattern, std::string_view rest) {
  bool anchored = false;
  while (!pattern.empty() && pattern.back() == '$') {
    pattern.remove_suffix(1);
    anchored = true;
  }
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t star = pattern.find('*', start);
    pieces.push_back(pattern.substr(start, star == pattern.npos ? pattern.npos : star - start));
    if (star == std::string_view::npos) break;
    start = star + 1;
  }
  std::size_t position = 0;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const std::string_view piece = pieces[k];
    if (k == 0) {
      if (rest.substr(0, piece.size()) != piece) return false;
      position = piece.size();
      continue;
    }
    std::size_t at = position;
    while (at + piece.size() <= rest.size() && rest.substr(at, piece.size()) != piece) ++at;
    if (at + piece.size() > rest.size()) return false;
    position = at + piece.size();
  }
  return !anchored || pattern.ends_with('*') || position == rest.size();
}

bool slow_allows(const std::vector<pellam::RobotsRule>& rules, std::string_view rest) {
  int verdict = -1;  // none yet
  std::size_t best = 0;
  for (const auto& rule : rules) {
    if (!slow_matches(rule.pattern, rest)) continue;
    if (verdict < 0 || rule.pattern.size() > best) {
      verdict = rule.allows;
      best = rule.pattern.size();
    } else if (rule.pattern.size() == best && rule.allows) {
      verdict = 1;
    }
  }
  return verdict != 0;
}

void check(const pellam::RobotsRules& parsed, std::string_view rest) {
  if (pellam::robots_allow(parsed.rules, rest) != slow_allows(parsed.rules, rest)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view file = input.substr(0, nul);
  const pellam::RobotsRules parsed = pellam::parse_robots(file, "pellambot");

  if (parsed.crawl_delay.count() < 0 || parsed.crawl_delay > pellam::MAX_CRAWL_DELAY) std::abort();
  if (!pellam::is_valid_utf8(file) && (!parsed.rules.empty() || parsed.crawl_delay.count() != 0))
    std::abort();
  for (const auto& rule : parsed.rules) {
    if (pellam::trim_white_space(rule.pattern) != rule.pattern) std::abort();
    if (!rule.allows && rule.pattern.empty()) std::abort();
  }
  if (size > 16384) return 0;  // the slow matcher is slow: verdicts on smaller inputs only
  for (const auto& rule : parsed.rules) check(parsed, rule.pattern);  // rests like the rules
  check(parsed, "/");
  if (nul != std::string_view::npos) {
    std::string_view rests = input.substr(nul + 1);
    for (std::size_t start = 0; start <= rests.size();) {
      const std::size_t nl = std::min(rests.find('\n', start), rests.size());
      check(parsed, rests.substr(start, nl - start));
      start = nl + 1;
    }
  }
  return 0;
}
