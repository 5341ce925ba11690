// SPDX-License-Identifier: Apache-2.0
// Page text: turns a page's markup into the plain text and the title a document carries.
// Prefers the page's one large "article" (else "main") element for the text, always takes the
// title from the whole page, drops navigation, headers, footers, asides, scripts and styles, and
// makes block elements line breaks. Never fails.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pellam {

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
// The elements that may hold a page's main text, tried in this order.
inline constexpr std::array<std::string_view, 2> REGION_ELEMENTS = {"article", "main"};
// A region element's inner markup must be longer than this to be used.
inline constexpr std::size_t MIN_REGION_BYTES = 200;

// The title of the whole page and the text of its region. Example:
// page_text("<title>T</title><p>a</p><p>b</p>") == {"T\na\nb", "T"}.
[[nodiscard]] PageText page_text(std::string_view markup);

// Text lines with words joined by single spaces, runs of blank lines made one, no white space
// at either end. Applying it to its own output changes nothing.
[[nodiscard]] std::string normalize_lines(std::string_view text);

namespace detail {
// One reading of `markup` by the page-text rules: its text (already through normalize_lines) and
// its title.
PageText extract_text(std::string_view markup);

// Every run of white space in `piece` made one space ("  a  b " -> " a b ").
std::string collapse_piece(std::string_view piece);
}  // namespace detail

using detail::collapse_piece;
using detail::extract_text;

}  // namespace pellam
