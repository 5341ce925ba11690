// SPDX-License-Identifier: Apache-2.0
// The corpus's scope: its allow and deny host patterns, and whether an address's host lies
// inside them. Host names only: scheme, port, path and query play no part.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellam {

// The corpus's host patterns; "*" stands for any run of characters. Each is trimmed and
// lower-cased once, here, rather than for every host it is tried on.
class ScopeRules {
 public:
  // `allow` empty: every host is admitted; `deny` empty: none is refused.
  ScopeRules(std::vector<std::string> allow, std::vector<std::string> deny);

  // True when the address whose `host` (lower case, maybe ":port") this is lies inside the
  // corpus: no deny pattern matches the host name, and allow is empty or one of its patterns does.
  [[nodiscard]] bool admits_host(std::string_view host) const;

 private:
  std::vector<std::string> allow_;
  std::vector<std::string> deny_;
};

// Whether `pattern` (trimmed and lower-cased here) matches the whole lower-case `host` name, "*"
// standing for any run (see wildcard_matches). "*." at the start also admits the bare name.
[[nodiscard]] bool pattern_matches(std::string_view pattern, std::string_view host);

}  // namespace pellam
