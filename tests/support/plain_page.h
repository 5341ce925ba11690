// SPDX-License-Identifier: Apache-2.0
// Page reading done the plain way: the markup scanner and page text written step by step as their
// rules state them, byte by byte, with none of the walks, searches and shortcuts that make the
// real ones fast. The tests and the fuzz targets hold page_text, element_contents, next_tag and
// decode_entities to these twins. Slow on purpose: a page costs separate walks for each search,
// the title and the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page.h"
#include "text.h"
#include "xml.h"

namespace pellam::plain {

// Reads a page in two separate ways and combines them. page_text runs extract_text over the whole
// markup for the title and a first text, then uses element_contents, which is built on next_tag,
// to look for one region whose text replaces it. extract_text does not call next_tag: it finds
// tags itself, and its pieces pass through decode_entities and collapse_piece before
// normalize_lines sees the whole. No state is kept between calls. The views that words, next_tag
// and element_contents return point into the caller's text, which must outlive them.
inline constexpr std::size_t npos = std::string_view::npos;

inline bool ascii_iequal_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// The words of `text` split at white space, empty words dropped.
inline std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    // white_space_at gives the length in bytes of the white space at this position and zero for
    // none, so its result serves both as the test and as the step.
    if (const std::size_t n = white_space_at(text, at)) {
      at += n;
      continue;
    }
    const std::size_t begin = at;
    while (at < text.size() && white_space_at(text, at) == 0) ++at;
    out.push_back(text.substr(begin, at - begin));
  }
  return out;
}

inline std::string joined(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back(' ');
    out.append(parts[k]);
  }
  return out;
}

// next_tag, its steps one by one.
inline std::optional<MarkupTag> next_tag(std::string_view markup, std::size_t from) {
  if (from > markup.size()) return std::nullopt;
  // A start on a UTF-8 continuation byte (10xxxxxx, such as 0xA9, the second byte of é) lies
  // inside a character and finds nothing.
  if (from < markup.size() && (static_cast<unsigned char>(markup[from]) & 0xC0) == 0x80)
    return std::nullopt;
  // An unterminated section reaches to the end of the markup, so the next search for < fails and
  // the scan ends.
  const auto after = [&](std::string_view terminator, std::size_t search_from) {
    const std::size_t at = markup.find(terminator, search_from);
    return at == npos ? markup.size() : at + terminator.size();
  };
  std::size_t at = from;
  for (;;) {
    const std::size_t lt = markup.find('<', at);
    if (lt == npos) return std::nullopt;
    const std::string_view rest = markup.substr(lt);
    // A CDATA section comes back as one nameless, self-closing tag, so element_contents never
    // changes its depth on one. This test has to precede the one for <!, which would end the
    // section at its first >.
    if (rest.size() >= 9 && rest.starts_with("<![CDATA["))
      return MarkupTag{{}, lt, after("]]>", lt + 9), false, true};
    if (rest.size() >= 4 && rest.starts_with("<!--")) {
      // The search starts behind the opening, so the opening's own dashes cannot close the
      // comment: <!--> stays open until a later -->.
      at = after("-->", lt + 4);
      continue;
    }
    if (rest.size() >= 2 && rest.starts_with("<?")) {
      at = after("?>", lt + 2);
      continue;
    }
    if (rest.starts_with("<!")) {
      at = after(">", lt);
      continue;
    }
    const std::size_t gt = markup.find('>', lt + 1);
    // Without a > from here on, no later < could be completed either, so the scan can stop.
    if (gt == npos) return std::nullopt;
    std::string_view inner = markup.substr(lt + 1, gt - lt - 1);
    // Both flags are read before the slashes are stripped below, which would lose them. </a> is
    // closing, <br/> is self-closing, and </> is both.
    MarkupTag tag{{}, lt, gt + 1, !inner.empty() && inner.front() == '/',
                  !inner.empty() && inner.back() == '/'};
    while (!inner.empty() && inner.front() == '/') inner.remove_prefix(1);
    while (!inner.empty() && inner.back() == '/') inner.remove_suffix(1);
    std::size_t cut = 0;
    while (cut < inner.size() && white_space_at(inner, cut) == 0) ++cut;
    tag.name = inner.substr(0, cut);
    return tag;
  }
}

inline bool tag_name_matches(std::string_view name, std::string_view wanted) {
  if (ascii_iequal_bytes(name, wanted)) return true;
  // A wanted name without a prefix also matches behind one: dc:title matches title. A wanted name
  // with a colon matches only in full.
  if (wanted.find(':') != npos) return false;
  const std::size_t colon = name.rfind(':');
  return colon != npos && ascii_iequal_bytes(name.substr(colon + 1), wanted);
}

// Lists the outermost matches only, since the outer scan resumes behind the closing tag. For p in
// <p>a<p>b</p>c</p> the depth goes 1, 2, 1, 0 and the single result is a<p>b</p>c.
inline std::vector<std::string_view> element_contents(std::string_view markup, std::string_view wanted) {
  std::vector<std::string_view> contents;
  std::size_t at = 0;
  while (auto tag = next_tag(markup, at)) {
    at = tag->end;
    if (tag->closing || !tag_name_matches(tag->name, wanted)) continue;
    if (tag->self_closing) {
      // An empty view still counts as an element, which matters to page_text, where there must be
      // exactly one.
      contents.push_back(markup.substr(tag->end, 0));
      continue;
    }
    // Saved now because the inner loop reuses `tag` as its cursor.
    const std::size_t begin = tag->end;
    std::size_t end = markup.size();
    std::size_t depth = 1;
    // Holds when no closing tag is found: the contents then run to the end of the markup and the
    // outer loop finds nothing more.
    at = markup.size();
    while (auto inside = next_tag(markup, tag->end)) {
      tag = inside;
      if (inside->self_closing || !tag_name_matches(inside->name, wanted)) continue;
      if (!inside->closing) {
        ++depth;
      } else if (--depth == 0) {
        end = inside->start;
        at = inside->end;
        break;
      }
    }
    contents.push_back(markup.substr(begin, end - begin));
  }
  return contents;
}

inline std::string decode_entities(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] != '&') {
      out.push_back(text[at++]);
      continue;
    }
    const std::size_t semi = text.find(';', at + 1);
    // A name may have at most 11 bytes, as #1234567890 has. Beyond that only the ampersand is
    // copied, and decoding goes on right behind it.
    if (semi == npos || semi - at > 12) {
      out.push_back('&');
      ++at;
      continue;
    }
    const std::string_view name = text.substr(at + 1, semi - at - 1);
    const std::string_view whole = text.substr(at, semi - at + 1);
    at = semi + 1;
    if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "amp") out += '&';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (name == "nbsp") out += ' ';
    else if (name.starts_with('#')) {
      std::string_view digits = name.substr(1);
      unsigned base = 10;
      if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) base = 16, digits.remove_prefix(1);
      // A single plus sign is accepted before the digits, after any x: &#+65; gives A, as &#x41;
      // does (4 * 16 + 1 = 65).
      if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
      std::uint64_t value = 0;
      // &#; and &#x; have no digits and are copied unchanged.
      bool ok = !digits.empty();
      for (const char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) ok = false;
        if (!ok) break;
        value = value * base + static_cast<unsigned>(digit);
        // Checked after each digit, so the value fits 32 bits before every multiplication and the
        // 64-bit sum cannot overflow.
        if (value > 0xFFFFFFFFu) ok = false;
      }
      // Surrogates and values above 0x10FFFF are no Unicode characters, so &#xD800; stays in the
      // text as written.
      ok = ok && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
      if (ok) append_utf8(out, static_cast<char32_t>(value));
      else out += whole;
    } else {
      out += whole;
    }
  }
  return out;
}

inline std::string collapse_piece(std::string_view piece) {
  const auto parts = words(piece);
  // A piece of nothing but white space still parts its neighbours, so it becomes one space; an
  // empty piece adds nothing.
  if (parts.empty()) return piece.empty() ? "" : " ";
  std::string out;
  if (white_space_at(piece, 0) != 0) out.push_back(' ');
  out += joined(parts);
  if (white_space_before(piece, piece.size()) != 0) out.push_back(' ');
  return out;
}

inline std::string trimmed(std::string_view text) {
  const auto parts = words(text);
  if (parts.empty()) return "";
  // The words are views into the same text, so the span from the first to the last keeps the white
  // space between them, line feeds included.
  const char* begin = parts.front().data();
  const char* end = parts.back().data() + parts.back().size();
  return std::string(begin, end);
}

// Collapses each line and cuts every run of blank lines to one: "a  b", three blank lines and "c"
// become "a b", one blank line and "c".
inline std::string normalize_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == npos) nl = text.size();
    std::string_view line = text.substr(at, nl - at);
    if (nl < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    at = nl + 1;
  }
  std::string out;
  std::size_t blank_run = 0;
  for (const std::string_view line : lines) {
    const std::string words_of_line = joined(words(line));
    if (words_of_line.empty()) {
      if (++blank_run == 1) out.push_back('\n');
    } else {
      out += words_of_line;
      out.push_back('\n');
      blank_run = 0;
    }
  }
  return trimmed(out);
}

// extract_text, its steps one by one.
inline PageText extract_text(std::string_view markup) {
  std::string text;
  std::string title;
  bool capture = false;
  std::size_t at = 0;
  for (;;) {
    const std::size_t lt = markup.find('<', at);
    if (lt == npos) break;
    // Decoding comes after the split at <, so an &lt; in the text cannot open a tag.
    const std::string piece = collapse_piece(decode_entities(markup.substr(at, lt - at)));
    // Title text goes into the page text as well, and several title elements add up.
    if (capture) title += piece;
    text += piece;
    const std::string_view rest = markup.substr(lt);
    // Comments and CDATA sections are dropped without leaving a space: foo<!-- x -->bar reads
    // foobar, while other tags outside the title and block branches put a space there.
    if (rest.size() >= 4 && rest.starts_with("<!--")) {
      const std::size_t close = markup.find("-->", lt + 4);
      at = close == npos ? markup.size() : close + 3;
      continue;
    }
    if (rest.size() >= 9 && rest.starts_with("<![CDATA[")) {
      const std::size_t close = markup.find("]]>", lt + 9);
      at = close == npos ? markup.size() : close + 3;
      continue;
    }
    const std::size_t gt = markup.find('>', lt + 1);
    if (gt == npos) {
      // A < that no > follows is plain text: the piece added after the loop starts with it, so "a
      // < b" survives.
      at = lt;
      break;
    }
    const std::string_view inner = markup.substr(lt + 1, gt - lt - 1);
    const bool closing = !inner.empty() && inner.front() == '/';
    std::size_t w = 0;
    while (w < inner.size() && inner[w] == '/') ++w;
    // Only letters and digits make up the word here, unlike the name in next_tag: </H1> gives h1,
    // and <!DOCTYPE html> gives an empty word.
    std::string word;
    while (w < inner.size() && is_ascii_alnum(inner[w])) word.push_back(ascii_lower(inner[w++]));
    at = gt + 1;
    const auto is_in = [&](const auto& list) {
      for (std::string_view name : list)
        if (name == word) return true;
      return false;
    };
    if (word == "title") {
      capture = !closing;
    } else if (is_in(SKIPPED_ELEMENTS)) {
      if (!closing) {
        std::size_t end = npos;
        // Within a skipped element a < need not open a tag, so only a closing tag with the
        // element's own name is looked for. Without one, the rest of the page is skipped.
        for (std::size_t close = markup.find("</", at); close != npos; close = markup.find("</", close + 1)) {
          if (ascii_iequal_bytes(markup.substr(close + 2, word.size()), word)) {
            const std::size_t close_gt = markup.find('>', close);
            end = close_gt == npos ? npos : close_gt + 1;
            break;
          }
        }
        at = end == npos ? markup.size() : end;
      }
      text += ' ';
    } else if (is_in(BLOCK_ELEMENTS)) {
      while (!text.empty() && text.back() == ' ') text.pop_back();
      // With trailing spaces gone and a line feed added only where none stands, two block tags
      // with just white space between them give one line break, and the text never starts with
      // one.
      if (!text.empty() && text.back() != '\n') text += '\n';
    } else {
      text += ' ';
    }
  }
  text += collapse_piece(decode_entities(markup.substr(at)));
  PageText result;
  result.text = normalize_lines(text);
  if (std::string line = joined(words(title)); !line.empty()) result.title = std::move(line);
  return result;
}

inline PageText page_text(std::string_view markup) {
  PageText result = extract_text(markup);
  // The order of the names is their priority: the first that occurs exactly once with more than
  // MIN_REGION_BYTES of markup wins. The title stays that of the whole page.
  for (const std::string_view wanted : REGION_ELEMENTS) {
    const auto contents = element_contents(markup, wanted);
    if (contents.size() == 1 && contents.front().size() > MIN_REGION_BYTES) {
      result.text = extract_text(contents.front()).text;
      break;
    }
  }
  return result;
}

}  // namespace pellam::plain
