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

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The position after the digits of `text` from `i` on; `count` gains how many there were.
std::size_t skip_digits(std::string_view text, std::size_t i, std::size_t& count) {
  while (i < text.size() && is_digit(text[i])) ++i, ++count;
  return i;
}

// The position after an optional "+" or "-" at `i`.
std::size_t skip_sign(std::string_view text, std::size_t i) {
  return i < text.size() && (text[i] == '+' || text[i] == '-') ? i + 1 : i;
}

// The position after an exponent at `i` ("e" or "E", a sign, digits), `i` itself when none begins
// there; npos for an "e" without digits.
std::size_t skip_exponent(std::string_view text, std::size_t i) {
  if (i >= text.size() || (text[i] != 'e' && text[i] != 'E')) return i;
  std::size_t digits = 0;
  i = skip_digits(text, skip_sign(text, i + 1), digits);
  return digits == 0 ? npos : i;
}

// The crawl delay a Crawl-delay value asks for: clamped to 0..CRAWL_DELAY_CLAMP seconds, then
// held to MAX_CRAWL_DELAY; nothing when the value is no number.
std::optional<std::chrono::nanoseconds> crawl_delay_of(std::string_view value) {
  const auto seconds = detail::read_decimal(value);
  // Deliberate: "nan" is not a number of seconds and is ignored like any other non-number.
  if (!seconds || std::isnan(*seconds)) return std::nullopt;
  const double clamped = std::min(std::max(*seconds, 0.0), CRAWL_DELAY_CLAMP);
  const auto delay = std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(clamped * 1e9)));
  return std::min<std::chrono::nanoseconds>(delay, MAX_CRAWL_DELAY);
}

// A robots file read line by line into its groups (RFC 9309 section 2.1): consecutive user-agent
// lines open one group, and the rule lines after them belong to it.
class GroupReader {
 public:
  // Takes one line, its line end gone.
  void read_line(std::string_view line) {
    line = trim_white_space(line.substr(0, line.find('#')));
    const std::size_t colon = line.find(':');
    if (colon == npos) return;
    take(ascii_lowercase(trim_white_space(line.substr(0, colon))), trim_white_space(line.substr(colon + 1)));
  }

  // The rules of the groups that name `token`, or else of those that name "*", joined in file
  // order, with the largest of their crawl delays.
  RobotsRules chosen(std::string_view token) const {
    const bool token_named = std::any_of(groups_.begin(), groups_.end(), [&](const Group& g) { return g.names(token); });
    RobotsRules result;
    for (const Group& g : groups_) {
      if (!g.names(token_named ? token : "*")) continue;
      result.rules.insert(result.rules.end(), g.rules.begin(), g.rules.end());
      result.crawl_delay = std::max(result.crawl_delay, g.crawl_delay);
    }
    return result;
  }

 private:
  struct Group {
    std::vector<std::string> agents;
    std::vector<RobotsRule> rules;
    std::chrono::nanoseconds crawl_delay{0};
    bool names(std::string_view agent) const { return std::find(agents.begin(), agents.end(), agent) != agents.end(); }
  };

  // One line's key (lower case) and value. Lines before the first user-agent line belong to no
  // group; unknown keys change nothing.
  void take(const std::string& key, std::string_view value) {
    if (key == "user-agent") return take_agent(value);
    const bool rule_line = key == "allow" || key == "disallow" || key == "crawl-delay";
    if (!rule_line) return;
    after_agent_ = false;
    if (groups_.empty()) return;
    Group& group = groups_.back();
    if (key == "allow") group.rules.push_back({true, std::string(value)});
    else if (key == "disallow" && !value.empty()) group.rules.push_back({false, std::string(value)});
    else if (key == "crawl-delay") group.crawl_delay = crawl_delay_of(value).value_or(group.crawl_delay);
  }

  // A user-agent line: the first of a run opens a group.
  void take_agent(std::string_view value) {
    if (!after_agent_) groups_.emplace_back();
    groups_.back().agents.push_back(ascii_lowercase(value));
    after_agent_ = true;
  }

  std::vector<Group> groups_;
  bool after_agent_ = false;  // the last line that counted was a user-agent line
};

}  // namespace

namespace detail {

std::optional<double> read_decimal(std::string_view text) {
  std::size_t i = skip_sign(text, 0);
  const std::string_view body = text.substr(i);
  if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity")) return text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
  std::size_t digits = 0;
  i = skip_digits(text, i, digits);
  if (i < text.size() && text[i] == '.') i = skip_digits(text, i + 1, digits);
  if (digits == 0) return std::nullopt;
  i = skip_exponent(text, i);
  if (i != text.size()) return std::nullopt;
  return std::strtod(std::string(text).c_str(), nullptr);
}

}  // namespace detail

RobotsRules parse_robots(std::string_view text, std::string_view token) {
  if (!is_valid_utf8(text)) return {};
  GroupReader reader;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t nl = text.find('\n', at);
    const bool last = nl == npos;
    if (last) nl = text.size();
    std::string_view line = text.substr(at, nl - at);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    reader.read_line(line);
    if (last) break;
    at = nl + 1;
  }
  return reader.chosen(token);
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
