// SPDX-License-Identifier: Apache-2.0
#include "xml.h"

#include <algorithm>
#include <cstdint>

#include "bytes.h"
#include "text.h"

namespace pellam {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// Offset just after the first `terminator` at or after `from`, or the end of `markup`.
std::size_t after(std::string_view markup, std::string_view terminator, std::size_t from) {
  const std::size_t at = markup.find(terminator, from);
  return at == npos ? markup.size() : at + terminator.size();
}

// The value of a numeric reference body (after "#"), or nothing when it is not one of the
// forms "x41", "X41", "65", "+65", "x+41" naming a Unicode scalar value.
// Follows the HTML standard's numeric character references (its tokenizer's "numeric character
// reference" states: "x" or "X" for hexadecimal, digits of either case) with these deliberate
// departures: one "+" may stand before the digits; the ";" is required; a surrogate, a value past
// U+10FFFF or past 32 bits leaves the reference as written, where HTML gives U+FFFD; U+0000 is
// decoded as itself, where HTML gives U+FFFD; and the C1 remapping of 0x80..0x9F is not done.
std::optional<char32_t> numeric_reference(std::string_view body) {
  unsigned base = 10;
  if (!body.empty() && (body[0] == 'x' || body[0] == 'X')) {
    base = 16;
    body.remove_prefix(1);
  }
  if (!body.empty() && body[0] == '+') body.remove_prefix(1);
  if (body.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : body) {
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    value = value * base + digit;
    if (value > 0xFFFFFFFFull) return std::nullopt;  // read as an unsigned 32-bit number
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

}  // namespace

std::size_t Construct::terminated_end() {
  if (end_ != UNSEARCHED) return end_;
  switch (kind_) {
    case Kind::Cdata: return end_ = after(markup_, "]]>", lt_ + 9);
    case Kind::Comment: return end_ = after(markup_, "-->", lt_ + 4);
    case Kind::Instruction: return end_ = after(markup_, "?>", lt_ + 2);
    default: return end_ = markup_.size();
  }
}

TagWalk::TagWalk(std::string_view markup, std::size_t from)
    : markup_(markup),
      at_(from > markup.size() || detail::inside_character(markup, from) ? npos : from) {}

std::optional<MarkupTag> next_tag(std::string_view markup, std::size_t from) {
  TagWalk walk(markup, from);
  bytes::AngleBrackets brackets(markup);
  for (std::size_t lt; (lt = brackets.next_open(walk.resume())) != npos;) {
    Construct here(brackets, lt);
    if (auto tag = walk.read(here)) return tag;
  }
  return std::nullopt;
}

ElementSearch::ElementSearch(std::string_view markup, std::span<const std::string_view> wanted)
    : markup_(markup), walk_(markup, 0) {
  for (std::string_view name : wanted) names_.push_back(Name{name, 0, 0, {}});
  if (!wanted.empty())
    shortest_ = std::min_element(wanted.begin(), wanted.end(), [](auto a, auto b) {
                  return a.size() < b.size();
                })->size();
}

void ElementSearch::see(Name& name, const MarkupTag& tag) {
  if (name.depth == 0) {  // outside the element: an opening tag opens it, a self-closing one is empty
    if (tag.closing) return;
    if (tag.self_closing) {
      name.contents.push_back(markup_.substr(tag.end, 0));
    } else {
      name.begin = tag.end;
      name.depth = 1;
    }
    return;
  }
  // Inside it: self-closing tags are passed over, and nesting is counted.
  if (tag.self_closing) return;
  if (!tag.closing) {
    ++name.depth;
  } else if (--name.depth == 0) {
    name.contents.push_back(markup_.substr(name.begin, tag.start - name.begin));
  }
}

void ElementSearch::finish() {
  for (Name& name : names_) {
    if (name.depth != 0) name.contents.push_back(markup_.substr(name.begin));
    name.depth = 0;
  }
}

std::vector<std::string_view> element_contents(std::string_view markup, std::string_view wanted) {
  ElementSearch search(markup, std::span(&wanted, 1));
  walk_markup(markup, search);
  search.finish();
  return search.contents(0);
}

// The named references are five of the HTML standard's (its "named character references" table:
// lt, gt, amp, quot, apos) and nbsp; deliberately, names are matched whole, with case and with
// their ";", not as HTML's longest prefix, and the legacy forms without ";" stay as written.
namespace {

// append_decoded, adding to `steps` the bytes its searches pass over.
template <class Steps>
void append_decoded_with(std::string& out, std::string_view text, Steps& steps) {
  std::size_t plain = 0;
  std::size_t semi = 0;  // the first ";" at or after the last one looked for; npos when none
  for (;;) {
    const std::size_t amp = bytes::find_byte(text, '&', plain);
    steps += (amp == npos ? text.size() : amp) - plain;
    if (amp == npos) break;
    // A reference ends at a ";" within 12 bytes of its "&". Speed and a bound: every "&" more
    // than 12 bytes before the next ";" is plain text, so a run of stray "&" is copied whole, not
    // tried one by one (linear, where trying each would search on to the same far ";").
    // DecodeEntities.RunsOfStrayAmpersandsStayLinear and MarkupScanner.AgreesWithThePlainTwins
    // hold it.
    if (semi != npos && semi <= amp) {
      semi = bytes::find_byte(text, ';', amp + 1);
      steps += (semi == npos ? text.size() : semi) - amp;
    }
    if (semi == npos || semi - amp > 12) {
      const std::size_t literal_end = semi == npos ? text.size() : semi - 12;
      out.append(text.substr(plain, literal_end - plain));
      plain = literal_end;
      continue;
    }
    out.append(text.substr(plain, amp - plain));
    const std::string_view name = text.substr(amp + 1, semi - amp - 1);
    plain = semi + 1;
    if (name == "lt") out.push_back('<');
    else if (name == "gt") out.push_back('>');
    else if (name == "amp") out.push_back('&');
    else if (name == "quot") out.push_back('"');
    else if (name == "apos") out.push_back('\'');
    else if (name == "nbsp") out.push_back(' ');  // Deliberate: a plain space, not U+00A0.
    else if (auto cp = name.starts_with('#') ? numeric_reference(name.substr(1)) : std::nullopt)
      append_utf8(out, *cp);
    else out.append(text.substr(amp, semi - amp + 1));
  }
  out.append(text.substr(plain));
}

}  // namespace

void append_decoded(std::string& out, std::string_view text) {
  NoSteps none;
  append_decoded_with(out, text, none);
}

std::size_t detail::append_decoded_counted(std::string& out, std::string_view text) {
  std::size_t steps = 0;
  append_decoded_with(out, text, steps);
  return steps;
}

std::string decode_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_decoded(out, text);
  return out;
}

}  // namespace pellam
