// SPDX-License-Identifier: Apache-2.0
#include "robots_directives.h"

#include "text.h"

namespace pellam {

// Directives only accumulate: header_directives starts with both flags clear and hands each line
// that applies to `token` to add_directives, which sets flags and never clears them, so the order
// of lines and words does not matter.
void add_directives(std::string_view list, RobotsDirectives& into) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view word = trim_white_space(list.substr(0, comma));
    const bool none = ascii_iequals(word, "none");
    into.noindex = into.noindex || none || ascii_iequals(word, "noindex");
    into.nofollow = into.nofollow || none || ascii_iequals(word, "nofollow");
    // Needed to end the loop: npos + 1 wraps to 0, so remove_prefix would take nothing off.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
}

RobotsDirectives header_directives(std::span<const std::string> lines, std::string_view token) {
  RobotsDirectives directives;
  for (std::string_view line : lines) {
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view agent = trim_white_space(line.substr(0, colon));
      // In "noindex, max-snippet:20" the text before the colon holds a comma, so the whole line is
      // read as directives.
      const bool one_word = !agent.empty() && agent.find(',') == std::string_view::npos &&
                            agent.find_first_of(" \t") == std::string_view::npos;
      if (one_word) {
        if (!ascii_iequals(agent, token)) continue;
        line.remove_prefix(colon + 1);
      }
    }
    add_directives(line, directives);
  }
  return directives;
}

}  // namespace pellam
