// SPDX-License-Identifier: Apache-2.0
// What a page asks of crawlers about itself, in its robots meta tags and its answer's X-Robots-Tag
// lines: not to be indexed ("noindex"), not to have its links followed ("nofollow"), or neither
// ("none"). The search engines' convention, which every major crawler honours; no standard
// defines it. Pure text work.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace pellam {

struct RobotsDirectives {
  bool noindex = false;  // the page gives no document
  bool nofollow = false;  // none of its links are offered to the frontier

  // Both sets of directives at once.
  RobotsDirectives& operator|=(const RobotsDirectives& other) {
    noindex = noindex || other.noindex;
    nofollow = nofollow || other.nofollow;
    return *this;
  }
  bool operator==(const RobotsDirectives&) const = default;
};

// Adds the directives of `list` to `into`: its comma-separated words, trimmed and compared
// case-blind. "noindex", "nofollow" and "none" (both) count; any other word is ignored.
// Example: " NoIndex , max-snippet:20" sets noindex.
void add_directives(std::string_view list, RobotsDirectives& into);

// The directives of an answer's X-Robots-Tag lines for the crawler whose product token is `token`
// (lower case). A line that begins with one word and ":" ("otherbot: noindex") speaks to the
// crawler of that name alone; any other line to every crawler.
[[nodiscard]] RobotsDirectives header_directives(std::span<const std::string> lines, std::string_view token);

}  // namespace pellam
