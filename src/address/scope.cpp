// SPDX-License-Identifier: Apache-2.0
#include "scope.h"

#include "pattern.h"
#include "text.h"
#include "url.h"

namespace pellam {

namespace {

// A pattern already trimmed and lower-cased.
bool prepared_matches(std::string_view pattern, std::string_view host) {
  if (pattern.starts_with("*.") && pattern.substr(2) == host) return true;
  return wildcard_matches(pattern, host, true);
}

std::vector<std::string> prepared(std::vector<std::string> patterns) {
  for (std::string& pattern : patterns) pattern = ascii_lowercase(trim_white_space(pattern));
  return patterns;
}

}  // namespace

bool pattern_matches(std::string_view pattern, std::string_view host) {
  return prepared_matches(ascii_lowercase(trim_white_space(pattern)), host);
}

ScopeRules::ScopeRules(std::vector<std::string> allow, std::vector<std::string> deny)
    : allow_(prepared(std::move(allow))), deny_(prepared(std::move(deny))) {}

bool ScopeRules::admits_host(std::string_view host) const {
  // Ports play no part: the rules read the host key's name, an IPv6 address with its brackets.
  const std::string_view name = host_name(host);
  for (const auto& pattern : deny_)
    if (prepared_matches(pattern, name)) return false;
  if (allow_.empty()) return true;
  for (const auto& pattern : allow_)
    if (prepared_matches(pattern, name)) return true;
  return false;
}

}  // namespace pellam
