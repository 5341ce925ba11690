// SPDX-License-Identifier: Apache-2.0
// Page text: turns a page's markup into the plain text and the title a document carries.
// Prefers the page's one large "article" (else "main") element for the text, always takes the
// title from the whole page, drops navigation, headers, footers, asides, scripts and styles, and
// makes block elements line breaks. The same reading notes what the page asks of the crawl: the
// base its links resolve against, and its robots meta tags. Never fails.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "robots_directives.h"

namespace pellam {

struct PageText {
  std::string text;  // lines joined by "\n", single spaces, nothing blank at either end
  std::optional<std::string> title;  // one line, never empty

  bool operator==(const PageText&) const = default;
};

// What a page's markup asks of the crawl, besides its text.
struct PageAsks {
  // The href of the page's first base element that has one, decoded, not yet resolved.
  std::optional<std::string> base;
  // Its robots meta tags' directives: those named "robots" and those named for the crawler.
  RobotsDirectives robots;

  bool operator==(const PageAsks&) const = default;
};

struct PageReading {
  PageText text;
  PageAsks asks;
};

// The element lists, lower case. A word added to a list, or taken from it, needs no other change:
// the table that gives a tag word its rule is built from these (page.cpp, KnownWords).
// The elements whose whole content is dropped.
inline constexpr auto SKIPPED_ELEMENTS = std::to_array<std::string_view>(
    {"script", "style", "noscript", "nav", "header", "footer", "aside"});
// The elements that end a line.
inline constexpr auto BLOCK_ELEMENTS = std::to_array<std::string_view>(
    {"p", "br", "li", "tr", "h1", "h2", "h3", "h4", "h5", "h6", "div", "pre", "section", "blockquote"});
// The elements that may hold a page's main text, tried in this order.
inline constexpr auto REGION_ELEMENTS = std::to_array<std::string_view>({"article", "main"});
// A region element's inner markup must be longer than this to be used.
inline constexpr std::size_t MIN_REGION_BYTES = 200;

// The title of the whole page and the text of its region, from `markup` in UTF-8 (a fetched
// body is checked before it comes here; other bytes give some text, never a failure). Example:
// page_text("<title>T</title><p>a</p><p>b</p>") == {"T\na\nb", "T"}.
[[nodiscard]] PageText page_text(std::string_view markup);

// page_text's reading of `markup`, with what the page asks (PageAsks): its base element, and its
// robots meta tags, named "robots" or `token` (the crawler's product token, lower case; names
// compared case-blind). Tags count where the reading reads tags: not within a comment, nor within
// an element whose content it drops. Example: read_page("<meta name=Robots content=noindex>",
// "bot").asks.robots.noindex == true.
[[nodiscard]] PageReading read_page(std::string_view markup, std::string_view token);

// Text lines with words joined by single spaces, runs of blank lines made one, no white space
// at either end. Applying it to its own output changes nothing.
[[nodiscard]] std::string normalize_lines(std::string_view text);

namespace detail {
// What a tag does to the text.
enum class TagAction {
  Space,
  Block,
  Skip,
  Title,
  Mark,  // a region element's tag: a space, and a note of where the reading stands
  Ask,   // a base or meta element's tag: a space, and what it asks of the crawl noted
};
struct TagRule {
  TagAction action = TagAction::Space;
  std::string_view element;  // for Skip, the element (a view into SKIPPED_ELEMENTS); for Ask, its name
  std::size_t region = 0;    // for Mark, the element's place in REGION_ELEMENTS

  bool operator==(const TagRule&) const = default;
};

// The rule of a tag word by the element lists, its case aside: a word no list holds (the empty
// word among them) makes a space.
const TagRule& known_word_rule(std::string_view word);

// One reading of `markup` by the page-text rules: its text (already through normalize_lines) and
// its title.
PageText extract_text(std::string_view markup);

// Every run of white space in `piece` made one space ("  a  b " -> " a b ").
std::string collapse_piece(std::string_view piece);
}  // namespace detail

using detail::collapse_piece;
using detail::extract_text;

}  // namespace pellam
