// SPDX-License-Identifier: Apache-2.0
#include "pattern.h"

#include <cstring>

namespace pellam {

bool wildcard_matches(std::string_view pattern, std::string_view text, bool anchored) noexcept {
  std::size_t position = 0;  // where the next piece may start
  std::size_t start = 0;     // the next piece's start in the pattern
  for (bool first = true;; first = false) {
    const std::size_t star = pattern.find('*', start);
    const bool last = star == std::string_view::npos;
    const std::string_view piece = pattern.substr(start, last ? pattern.npos : star - start);
    if (first) {
      if (!text.starts_with(piece)) return false;
      position = piece.size();
    } else if (!piece.empty()) {
      if (piece.size() > text.size() - position) return false;
      // glibc's memmem guarantees linear time in the text searched, whatever the piece.
      const auto* found = static_cast<const char*>(::memmem(
          text.data() + position, text.size() - position, piece.data(), piece.size()));
      if (found == nullptr) return false;
      position = static_cast<std::size_t>(found - text.data()) + piece.size();
    }
    if (last) break;
    start = star + 1;
  }
  return !anchored || pattern.ends_with('*') || position == text.size();
}

}  // namespace pellam
