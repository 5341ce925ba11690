// SPDX-License-Identifier: Apache-2.0
#include "robots.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "pattern.h"
#include "politeness.h"
#include "text.h"

namespace pellam {
namespace {

constexpr std::size_t npos = std::string_view::npos;

}  // namespace

namespace detail {

std::optional<double> read_decimal(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::string_view body = text.substr(i);
  if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity"))
    return text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponent;
    if (exponent == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  return std::strtod(std::string(text).c_str(), nullptr);
}

}  // namespace detail

RobotsRules parse_robots(std::string_view text, std::string_view token) {
  if (!is_valid_utf8(text)) return {};
  struct Group {
    std::vector<std::string> agents;
    std::vector<RobotsRule> rules;
    std::chrono::nanoseconds crawl_delay{0};
  };
  std::vector<Group> groups;
  bool after_agent = false;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t nl = text.find('\n', at);
    const bool last = nl == npos;
    if (last) nl = text.size();
    std::string_view line = text.substr(at, nl - at);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    at = nl + 1;
    line = trim_white_space(line.substr(0, line.find('#')));
    const std::size_t colon = line.find(':');
    if (colon != npos) {
      const std::string key = ascii_lowercase(trim_white_space(line.substr(0, colon)));
      const std::string_view value = trim_white_space(line.substr(colon + 1));
      if (key == "user-agent") {
        if (!after_agent) groups.emplace_back();
        groups.back().agents.push_back(ascii_lowercase(value));
        after_agent = true;
      } else if (key == "allow") {
        if (!groups.empty()) groups.back().rules.push_back({true, std::string(value)});
        after_agent = false;
      } else if (key == "disallow") {
        if (!groups.empty() && !value.empty())
          groups.back().rules.push_back({false, std::string(value)});
        after_agent = false;
      } else if (key == "crawl-delay") {
        const auto seconds = detail::read_decimal(value);
        // Deliberate: "nan" is not a number of seconds and is ignored like any other non-number.
        if (!groups.empty() && seconds && !std::isnan(*seconds)) {
          const double clamped = std::min(std::max(*seconds, 0.0), CRAWL_DELAY_CLAMP);
          const auto delay = std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(clamped * 1e9)));
          groups.back().crawl_delay = std::min<std::chrono::nanoseconds>(delay, MAX_CRAWL_DELAY);
        }
        after_agent = false;
      }
    }
    if (last) break;
  }
  auto names = [](const Group& g, std::string_view agent) {
    return std::find(g.agents.begin(), g.agents.end(), agent) != g.agents.end();
  };
  const bool token_named =
      std::any_of(groups.begin(), groups.end(), [&](const Group& g) { return names(g, token); });
  RobotsRules result;
  for (const Group& g : groups) {
    if (!names(g, token_named ? token : "*")) continue;
    result.rules.insert(result.rules.end(), g.rules.begin(), g.rules.end());
    result.crawl_delay = std::max(result.crawl_delay, g.crawl_delay);
  }
  return result;
}

bool rule_matches(std::string_view pattern, std::string_view rest) {
  bool anchored = false;
  while (pattern.ends_with('$')) {
    pattern.remove_suffix(1);
    anchored = true;
  }
  return wildcard_matches(pattern, rest, anchored);
}

bool robots_allow(const std::vector<RobotsRule>& rules, std::string_view rest) {
  std::optional<bool> verdict;
  std::size_t best = 0;
  for (const RobotsRule& rule : rules) {
    if (!rule_matches(rule.pattern, rest)) continue;
    const std::size_t length = rule.pattern.size();
    if (!verdict || length > best) {
      verdict = rule.allows;
      best = length;
    } else if (length == best) {
      verdict = *verdict || rule.allows;
    }
  }
  return verdict.value_or(true);
}

}  // namespace pellam
