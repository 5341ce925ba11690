// Links and crawl scope: the addresses a page's anchors point to, made absolute and normal, and
// the allow and deny host patterns that keep the crawl inside its corpus.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "url.h"

namespace pellam {

// The corpus's host patterns, stored as configured; "*" stands for any run of characters.
struct ScopeRules {
  std::vector<std::string> allow;  // empty: every host is admitted
  std::vector<std::string> deny;   // empty: none is refused

  // True when the address whose `host` (lower case, maybe ":port") this is lies inside the
  // corpus: no deny pattern matches the host name, and allow is empty or one of its patterns does.
  [[nodiscard]] bool admits_host(std::string_view host) const;
};

// Whether `pattern` (trimmed and lower-cased here) matches the lower-case `host` name. "*." at
// the start also admits the bare name. Pieces are placed at their first occurrence and never
// retried, so the work is linear in the host's length per piece.
[[nodiscard]] bool pattern_matches(std::string_view pattern, std::string_view host);

// The targets of the page's anchor elements, resolved against `page` (the page's own normal
// address) and brought into normal form, in page order, duplicates kept. Only the first href of
// an anchor counts; targets without a normal form are dropped. Never fails.
// Example: extract_links("<a href=../up>", "https://h.test/dir/p") == {"https://h.test/up"}.
[[nodiscard]] std::vector<NormalUrl> extract_links(std::string_view markup, std::string_view page);

}  // namespace pellam
