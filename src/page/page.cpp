// SPDX-License-Identifier: Apache-2.0
// How a page is read: one pass over its "<"s (walk_markup) serves two readers, each by its own
// rules: PageReader gathers the page's text and title, and an ElementSearch (xml.h) finds the
// "article" and "main" elements by next_tag's. The region's text is then cut from the page's text
// (cut_region_text), or, where the page's reading did not pass the region in step, read alone.
#include "page.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bytes.h"
#include "tag_words.h"
#include "text.h"
#include "xml.h"

namespace pellam {
namespace {

using detail::TagAction;
using detail::TagRule;
using page_detail::tag_rule;

constexpr std::size_t npos = std::string_view::npos;

// A text being written, through a cursor into storage sized once, for the longest text a reading
// can give: no longer than the markup it reads, since a stretch of text never grows by its
// decoding or collapsing, and a tag or construct adds at most one byte for the two or more it
// spans. Written as a std::string is (the text helpers below take either), without a check of
// room for each byte. Speed: with a std::string, page_text counted 14% more instructions on the
// hostile many-block-tags page and 3% more on the real pages.
class TextOut {
 public:
  explicit TextOut(std::size_t bound) {
    storage_.resize_and_overwrite(bound, [](char*, std::size_t size) { return size; });
    end_ = storage_.data();
  }
  std::size_t size() const { return static_cast<std::size_t>(end_ - storage_.data()); }
  bool empty() const { return end_ == storage_.data(); }
  char back() const { return end_[-1]; }
  void push_back(char c) {
    assert(size() < storage_.size());
    *end_++ = c;
  }
  void pop_back() { --end_; }
  // Cuts the text back to its first `size` bytes.
  void cut(std::size_t size) { end_ = storage_.data() + size; }
  void append(const char* bytes, std::size_t count) {
    assert(size() + count <= storage_.size());
    std::memcpy(end_, bytes, count);
    end_ += count;
  }
  void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }
  std::string_view view() const { return {storage_.data(), size()}; }
  // The text written, its length cut to `size`.
  std::string take(std::size_t size) && {
    storage_.resize(size);
    return std::move(storage_);
  }

 private:
  std::string storage_;
  char* end_;
};

// A word break: one space, never at the start of the text or of a line, nor after a space.
template <class Text>
inline void add_space(Text& text) {
  if (!text.empty() && text.back() != ' ' && text.back() != '\n') text.push_back(' ');
}

// Steps over a run of white space starting at `p`: ASCII white space in blocks, multi-byte
// white space a character at a time.
const char* skip_white_space(const char* p, const char* end) {
  for (;;) {
    p = bytes::skip_ascii_space(p, end);
    const std::size_t n = white_space_at(std::string_view(p, static_cast<std::size_t>(end - p)), 0);
    if (n == 0) return p;
    p += n;
  }
}

// Appends `piece` with each run of white space made one space, as add_space puts it: never a
// second space right after one, nor a space at the start of `out` or of a line.
// Stretches where nothing changes (words with single spaces) are copied whole.
template <class Text>
void append_collapsed(Text& out, std::string_view piece) {
  const char* p = piece.data();
  const char* const end = p + piece.size();
  const char* copy_from = p;
  if (p < end && white_space_at(piece, 0) != 0) {
    p = copy_from = skip_white_space(p, end);
    add_space(out);
  }
  while ((p = bytes::next_irregular_space(p, end)) != end) {
    const std::size_t n = white_space_at(std::string_view(p, static_cast<std::size_t>(end - p)), 0);
    if (n == 0) {  // the lead byte of an ordinary character
      ++p;
      continue;
    }
    out.append(copy_from, static_cast<std::size_t>(p - copy_from));
    p = copy_from = skip_white_space(p + n, end);
    add_space(out);
  }
  out.append(copy_from, static_cast<std::size_t>(end - copy_from));
}

// Speed: append_collapsed for a short piece of plain ASCII text (no "&", nothing past ASCII), the
// usual stretch between two tags of dense markup, in one byte loop that writes as it goes and
// takes back what it wrote when a byte turns out not to be plain. Returns false, with `out` as it
// was, for any other piece. Chosen for the tag-dense hostile pages (5% faster with it; the real
// pages are 3% faster without it), and SHORT with them: past 16 bytes a stretch mostly holds a
// space run or a character that append_collapsed takes in blocks. Writing as it goes counts 2%
// fewer instructions on many-block-tags than checking every byte first.
bool append_short_plain(TextOut& out, std::string_view piece) {
  constexpr std::size_t SHORT = 16;
  if (piece.size() > SHORT) return false;
  // What each byte is to a plain piece, in one look: a byte written as it is, ASCII white space,
  // or a byte that makes the piece not plain (an "&" or anything past ASCII).
  enum Kind : unsigned char { WRITTEN, SPACE, NOT_PLAIN };
  static constexpr std::array<Kind, 256> KINDS = [] {
    std::array<Kind, 256> kinds{};
    for (int c = 0; c < 256; ++c)
      kinds[c] = c >= 0x80 || c == '&'                                  ? NOT_PLAIN
                 : bytes::is_ascii_space(static_cast<unsigned char>(c)) ? SPACE
                                                                        : WRITTEN;
    return kinds;
  }();
  const std::size_t was = out.size();
  bool after_space = false;  // the byte before was white space, already written as add_space does
  for (const char c : piece) {
    const Kind kind = KINDS[static_cast<unsigned char>(c)];
    if (kind == WRITTEN) {
      out.push_back(c);
    } else if (kind == SPACE) {
      if (!after_space) add_space(out);
    } else {
      out.cut(was);
      return false;
    }
    after_space = kind == SPACE;
  }
  return true;
}

// Speed: whether `stretch` is ASCII white space alone, which collapses to one space without
// being decoded or walked (the indentation between tags of most markup): page_text is 2% slower
// without it.
bool is_ascii_space_only(std::string_view stretch) {
  const char* const end = stretch.data() + stretch.size();
  return bytes::skip_ascii_space(stretch.data(), end) == end;
}

// `text` without the spaces and line breaks at its end, which the text rules trim.
std::string_view without_trailing_breaks(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

// A line break: no space before it, never at the start of the text, never a second one in a row.
template <class Text>
void line_break(Text& text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
}

// Page text's reading of a markup, one "<" at a time, as a reader of walk_markup: the text
// between tags goes, decoded and with its white space collapsed, to the text and, while a title
// element is open, to the title; each tag adds a space or a line break, or opens the title or an
// element whose content is dropped.
class PageReader {
 public:
  // `token`: the crawler's product token, lower case, which a robots meta tag may be named for.
  explicit PageReader(std::string_view markup, std::string_view token = {})
      : markup_(markup), token_(token), text_(markup.size()) {}
  std::size_t resume() const { return resume_; }
  // Where the reading stood at a region element's tag: its "<", just after its ">", and the text's
  // length once it was read. For each region element, the first opening tag the reading read
  // and the last closing tag.
  struct Mark {
    std::size_t start = npos;
    std::size_t end = npos;
    std::size_t text_size = 0;
  };
  struct RegionMarks {
    Mark first_opening;
    Mark last_closing;
  };
  const std::array<RegionMarks, REGION_ELEMENTS.size()>& marks() const { return marks_; }

  [[gnu::always_inline]] void read(Construct& here) {
    if (!skipped_.empty()) return look_for_end_of_skipped(here);
    take_stretch(markup_.substr(at_, here.lt() - at_), capture_);
    switch (here.kind()) {
      case Construct::Kind::Comment:
      case Construct::Kind::Cdata:  // dropped, content and all
        at_ = resume_ = here.terminated_end();
        return;
      case Construct::Kind::Tag:
      case Construct::Kind::Instruction:  // Deliberate: unlike next_tag, "<?" reads as a tag here,
      case Construct::Kind::Declaration:  // to its first ">", as "<!DOCTYPE ...>" does.
        read_tag(here);
        return;
    }
  }

  // What the page asked, as far as it was read.
  const PageAsks& asks() const { return asks_; }

  // The reading ends: the text after the last tag (never title text), then the text and title
  // made whole.
  PageText finish() {
    if (skipped_.empty()) take_stretch(markup_.substr(at_), false);
    PageText result;
    const std::string_view title = trim_white_space(title_);
    if (!title.empty()) {
      result.title.emplace();
      append_collapsed(*result.title, title);
    }
    // Speed: the text is kept normal as it grows (single spaces, none at a line's start, none
    // before a line break, no blank line), so only its end remains to trim, where the rules pass
    // the whole text through normalize_lines.
    result.text = std::move(text_).take(without_trailing_breaks(text_.view()).size());
    return result;
  }

 private:
  [[gnu::always_inline]] void read_tag(Construct& here) {
    const std::size_t lt = here.lt();
    const std::size_t gt = here.gt();
    if (gt == npos) {  // from this "<" on, the markup is trailing text
      at_ = lt;
      resume_ = npos;
      return;
    }
    const bool closing = gt > lt + 1 && markup_[lt + 1] == '/';
    at_ = resume_ = gt + 1;
    const TagRule& rule = tag_rule(here);
    switch (rule.action) {
      case TagAction::Title:
        capture_ = !closing;
        break;
      case TagAction::Skip:
        if (!closing) skipped_ = rule.element;
        add_space(text_);  // the content adds nothing, so the space after the skip may come first
        break;
      case TagAction::Block:
        line_break(text_);
        break;
      case TagAction::Space:
        add_space(text_);
        break;
      case TagAction::Mark: {
        add_space(text_);
        RegionMarks& marks = marks_[rule.region];
        if (closing) marks.last_closing = {lt, gt + 1, text_.size()};
        else if (marks.first_opening.start == npos) marks.first_opening = {lt, gt + 1, text_.size()};
        break;
      }
      case TagAction::Ask:
        add_space(text_);
        if (!closing) note_asked(here, rule.element);
        break;
    }
  }

  // What the tag of a base or meta element (`element`) asks: the first base element's href, and a
  // robots meta tag's directives. A page has few of them: read out of line.
  [[gnu::noinline]] void note_asked(Construct& here, std::string_view element) {
    const std::string_view name = here.name();
    if (!ascii_iequals(name, element)) return;  // "meta:x" shares the tag word, not the element
    const auto begin = static_cast<std::size_t>(name.data() + name.size() - markup_.data());
    const std::string_view attributes = markup_.substr(begin, here.gt() - begin);
    if (element == "base") {
      const auto href = attribute_value(attributes, "href");
      if (href && !asks_.base) asks_.base = decode_entities(*href);
      return;
    }
    const auto named = attribute_value(attributes, "name");
    if (named && names_the_crawl(*named)) {
      if (const auto content = attribute_value(attributes, "content")) add_directives(decode_entities(*content), asks_.robots);
    }
  }

  // Whether a meta element's name, as written, is "robots" or the crawler's own token.
  bool names_the_crawl(std::string_view written) const {
    std::string decoded;
    if (written.find('&') != std::string_view::npos) written = decoded = decode_entities(written);
    written = trim_white_space(written);
    return ascii_iequals(written, "robots") || (!token_.empty() && ascii_iequals(written, token_));
  }

  // Inside a skipped element, the first "</" followed by its name (compared case-blind, whatever
  // follows the name) ends it, at the first ">" after. Nesting is not counted. Each "<" is looked
  // at once: linear in the content. Speed: this and take_other_stretch are kept out of read(),
  // whose per-tag path then counts fewer instructions (page_text: 5% fewer on deep-inline, 4% on
  // nested-article-open, 1% on the real pages).
  [[gnu::noinline]] void look_for_end_of_skipped(Construct& here) {
    const std::string_view rest = here.rest();
    if (rest.size() < 2 + skipped_.size() || rest[1] != '/' ||
        !ascii_iequals(rest.substr(2, skipped_.size()), skipped_)) {
      resume_ = here.lt() + 1;
      return;
    }
    skipped_ = {};
    at_ = resume_ = here.gt() == npos ? markup_.size() : here.gt() + 1;
  }

  // A stretch of text between tags: decoded, collapsed, appended where it belongs. The usual
  // stretches of tag-dense markup (none, or a few plain bytes) are taken here, the others by
  // take_other_stretch.
  void take_stretch(std::string_view stretch, bool to_title) {
    if (stretch.empty()) return;
    if (!to_title && append_short_plain(text_, stretch)) return;
    take_other_stretch(stretch, to_title);
  }

  [[gnu::noinline]] void take_other_stretch(std::string_view stretch, bool to_title) {
    if (is_ascii_space_only(stretch)) {  // indentation, mostly
      if (to_title) add_space(title_);
      add_space(text_);
      return;
    }
    std::string_view piece = stretch;
    if (bytes::find_byte(stretch, '&', 0) != npos) {
      decoded_.clear();
      append_decoded(decoded_, stretch);
      piece = decoded_;
    }
    if (to_title) append_collapsed(title_, piece);
    append_collapsed(text_, piece);
  }

  std::string_view markup_;
  std::string_view token_;
  PageAsks asks_;
  std::size_t at_ = 0;        // where the text not yet taken begins
  std::size_t resume_ = 0;    // where the reading goes on; npos after a "<" without ">"
  std::array<RegionMarks, REGION_ELEMENTS.size()> marks_;
  std::string_view skipped_;  // the element whose content is being dropped, or empty
  bool capture_ = false;      // inside a title element
  TextOut text_;
  std::string title_;
  std::string decoded_;  // scratch for stretches that hold "&"
};

// The text of `region` (the content of the k-th region element, a view into the markup) cut from
// `page_text`, the finished text of the page's reading, which left `marks`. When that reading
// read the region's opening tag and the tag that closed it (or ran on to the end of the page,
// where an unclosed region ends too), it read everything between in step with a reading of the
// region alone, and gathered the same text there. Nothing when it did not (it was dropping a
// script's content, say, or read a comment that ran past the region's end, or the region's
// tags were not the marked ones).
std::optional<std::string> cut_region_text(std::string_view markup, std::string_view region,
                                           const PageReader::RegionMarks& marks,
                                           std::string_view page_text) {
  const auto begin = static_cast<std::size_t>(region.data() - markup.data());
  const std::size_t end = begin + region.size();
  if (marks.first_opening.end != begin) return std::nullopt;
  std::size_t text_end = page_text.size();
  if (end != markup.size()) {
    if (marks.last_closing.start != end) return std::nullopt;
    text_end = std::min(marks.last_closing.text_size, text_end);
  }
  std::string_view text = page_text.substr(0, text_end);
  text.remove_prefix(std::min(marks.first_opening.text_size, text_end));
  // A reading of the region alone begins with an empty text, where the page's may have put the
  // one space or line break that follows what came before; either ends with the same spaces and
  // line breaks trimmed.
  if (!text.empty() && (text.front() == ' ' || text.front() == '\n')) text.remove_prefix(1);
  return std::string(without_trailing_breaks(text));
}

// The builds that check themselves (the sanitizer and fuzz builds, PELLAM_SELF_CHECKS) read every
// region whose text was cut again, alone, and end the process when the two differ: the cut is
// right only when the page's reading passed the region's tags in step.
void check_region_cut([[maybe_unused]] std::string_view cut, [[maybe_unused]] std::string_view region) {
#ifdef PELLAM_SELF_CHECKS
  if (cut == detail::extract_text(region).text) return;
  std::fputs("pellam: the region's text cut from the page's is not its own reading\n", stderr);
  std::abort();
#endif
}

}  // namespace

namespace detail {

const TagRule& known_word_rule(std::string_view word) { return page_detail::KNOWN_WORDS.find(word); }

std::string collapse_piece(std::string_view piece) {
  std::string out;
  if (white_space_at(piece, 0) != 0) out.push_back(' ');  // a piece keeps its leading space
  append_collapsed(out, piece);
  return out;
}

PageText extract_text(std::string_view markup) {
  PageReader reader(markup);
  walk_markup(markup, reader);
  return reader.finish();
}

}  // namespace detail

std::string normalize_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t blank_run = 0;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t nl = text.find('\n', at);
    const bool last = nl == npos;
    if (last) nl = text.size();
    std::string_view line = text.substr(at, nl - at);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    if (last && line.empty() && at > 0) break;  // a final line feed starts no further line
    line = trim_white_space(line);
    if (line.empty()) {
      if (++blank_run == 1) out.push_back('\n');
    } else {
      append_collapsed(out, line);
      out.push_back('\n');
      blank_run = 0;
    }
    if (last) break;
    at = nl + 1;
  }
  const std::string_view trimmed = trim_white_space(out);
  if (trimmed.size() == out.size()) return out;
  return std::string(trimmed);
}

PageText page_text(std::string_view markup) { return read_page(markup, {}).text; }

PageReading read_page(std::string_view markup, std::string_view token) {
  // One pass over the page's "<"s reads the page's text, title and what it asks, and searches for
  // the region elements by next_tag's rules.
  PageReader page(markup, token);
  ElementSearch regions(markup, REGION_ELEMENTS);
  walk_markup(markup, page, regions);
  regions.finish();
  const auto marks = page.marks();
  PageAsks asks = page.asks();
  PageText result = page.finish();
  // The region: the page's one "article" element longer than MIN_REGION_BYTES, else its one
  // such "main" element, else the whole page. Speed: its text is cut from the page's when the
  // page's reading allows (cut_region_text), instead of read again: reading every region again
  // made page_text 25% slower (HACKING's table of fast paths).
  for (std::size_t k = 0; k < REGION_ELEMENTS.size(); ++k) {
    const auto& contents = regions.contents(k);
    if (contents.size() != 1 || contents.front().size() <= MIN_REGION_BYTES) continue;
    auto cut = cut_region_text(markup, contents.front(), marks[k], result.text);
    if (cut) check_region_cut(*cut, contents.front());
    result.text = cut ? std::move(*cut) : detail::extract_text(contents.front()).text;
    break;
  }
  return PageReading{std::move(result), std::move(asks)};
}

}  // namespace pellam
