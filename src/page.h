// Page text: turns a page's markup into the plain text and the title a document carries.
// Prefers the page's one large "article" (else "main") element for the text, always takes the
// title from the whole page, drops navigation, headers, footers, asides, scripts and styles, and
// makes block elements line breaks. Never fails.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pellam {

class SharedTagWalk;

struct PageText {
  std::string text;  // lines joined by "\n", single spaces, nothing blank at either end
  std::optional<std::string> title;  // one line, never empty

  bool operator==(const PageText&) const = default;
};

inline constexpr std::array<std::string_view, 7> SKIPPED_ELEMENTS = {
    "script", "style", "noscript", "nav", "header", "footer", "aside"};
inline constexpr std::array<std::string_view, 14> BLOCK_ELEMENTS = {
    "p", "br", "li", "tr", "h1", "h2", "h3", "h4", "h5", "h6", "div", "pre", "section",
    "blockquote"};
// A region element's inner markup must be longer than this to be used.
inline constexpr std::size_t MIN_REGION_BYTES = 200;

// The title of the whole page and the text of its region. Example:
// page_text("<title>T</title><p>a</p><p>b</p>") == {"T\na\nb", "T"}.
[[nodiscard]] PageText page_text(std::string_view markup);

// Text lines with words joined by single spaces, runs of blank lines made one, no white space
// at either end. Applying it to its own output changes nothing.
[[nodiscard]] std::string normalize_lines(std::string_view text);

namespace detail {
// The text of one search's first region, as the walk over the whole page gathers it.
struct RegionCapture {
  enum class State {
    Waiting,  // not met yet
    Open,     // being gathered
    Kept,     // complete: the text a walk of the region alone gives
    Lost,     // the walks did not agree on it: it needs a walk of its own
  };
  State state = State::Waiting;
  std::string text;
};

// One extraction walk over `markup`: its text (already through normalize_lines) and its title.
// With `want_text` false only the title is gathered. Every tag it finds is offered to `tags`,
// when given (see SharedTagWalk); finishing that walk is the caller's. `regions`, one for each of
// the walk's searches in order, gather their first regions' texts (a region still open at the
// end is left Open, its text not yet trimmed).
PageText extract_text(std::string_view markup, bool want_text = true,
                      SharedTagWalk* tags = nullptr, std::span<RegionCapture> regions = {});

// Drops the spaces and line breaks at the end of a text the walk gathered.
void trim_text_end(std::string& text);

// Every run of white space in `piece` made one space ("  a  b " -> " a b ").
std::string collapse_piece(std::string_view piece);
}  // namespace detail

using detail::collapse_piece;
using detail::extract_text;

}  // namespace pellam
