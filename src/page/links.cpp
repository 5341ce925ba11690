// SPDX-License-Identifier: Apache-2.0
#include "links.h"

#include <algorithm>

#include "bytes.h"
#include "resolve.h"
#include "text.h"
#include "xml.h"

namespace pellam {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_anchor_end(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '>'; }

// Scratch space reused from link to link.
struct Scratch {
  std::string decoded;
  std::string candidate;
};

}  // namespace

// Writes links onto the end of a PageLinks' text: each is kept, or cut off again.
struct detail::LinkSink {
  PageLinks& list;
  std::string& text() { return list.text_; }
  // The text written since the last link, whose parts begin where `spans` says, is one more link.
  void finish(NormalSpans spans) {
    list.ends_.push_back(list.text_.size());
    list.spans_.push_back(spans);
  }
  void clear() {
    list.text_.clear();
    list.ends_.clear();
    list.spans_.clear();
  }
};

namespace {

using detail::LinkSink;

void add_target(std::string_view value, const std::optional<ReferenceBase>& base, LinkSink& links,
                Scratch& scratch) {
  std::string_view target = value;
  if (bytes::find_byte(value, '&', 0) != npos) {
    scratch.decoded.clear();
    append_decoded(scratch.decoded, value);
    target = scratch.decoded;
  }
  if (const auto spans = append_resolved(links.text(), target, base, scratch.candidate)) links.finish(*spans);
}

// The last word of an attribute's name text (already trimmed): after its last white space.
std::string_view last_word(std::string_view name_text) {
  // Speed: most names hold no byte that could begin white space: the whole text is the word
  // (2.5% of extract_links' instructions).
  bool plain = true;
  for (const char c : name_text) {
    const auto b = static_cast<unsigned char>(c);
    plain = plain && b != ' ' && !bytes::is_space_lead(b);
  }
  if (plain) return name_text;
  std::size_t word = name_text.size();
  while (word > 0 && white_space_before(name_text, word) == 0) --word;
  return name_text.substr(word);
}

// Reads the attributes of one anchor; handles its first href.
void read_anchor(std::string_view attributes, const std::optional<ReferenceBase>& base, LinkSink& links,
                 Scratch& scratch) {
  const char* const begin = attributes.data();
  const char* const end = begin + attributes.size();
  std::size_t at = 0;
  for (;;) {
    const std::size_t eq = bytes::find_byte(attributes, '=', at);
    if (eq == npos) return;
    const std::string_view name = last_word(trim_white_space(attributes.substr(at, eq - at)));

    std::size_t v = eq + 1;
    while (std::size_t n = white_space_at(attributes, v)) v += n;
    std::string_view value;
    std::size_t next;
    if (v < attributes.size() && (attributes[v] == '"' || attributes[v] == '\'')) {
      // Either quotation mark ends the value; none, the text's end.
      const auto close = static_cast<std::size_t>(bytes::find_either(begin + v + 1, end, '"', '\'') - begin);
      value = attributes.substr(v + 1, close - v - 1);
      next = close == attributes.size() ? close : close + 1;
    } else {
      std::size_t stop = v;
      while (stop < attributes.size() && white_space_at(attributes, stop) == 0) ++stop;
      value = attributes.substr(v, stop - v);
      next = stop;
    }
    if (ascii_iequals(name, "href")) {
      add_target(value, base, links, scratch);
      return;
    }
    at = next;
  }
}

}  // namespace

std::vector<NormalUrl> extract_links(std::string_view markup, std::string_view page) {
  PageLinks links;
  extract_links(markup, page, links);
  return {links.begin(), links.end()};
}

void extract_links(std::string_view markup, std::string_view page, PageLinks& list) {
  LinkSink links{list};
  links.clear();
  const std::optional<ReferenceBase> base = ReferenceBase::of(page);
  // Case-blind byte comparisons find the same anchors as a lower-cased copy would, without
  // making one.
  Scratch scratch;
  bytes::AnchorStarts starts(markup);
  std::size_t at = 0;
  for (;;) {
    const std::size_t lt = starts.next_start(at);
    if (lt == npos) break;
    at = lt + 2;
    if (at >= markup.size() || !is_anchor_end(markup[at])) continue;
    const std::size_t gt = bytes::find_byte(markup, '>', at);
    if (gt == npos) break;
    read_anchor(markup.substr(at, gt - at), base, links, scratch);
    at = gt + 1;
  }
}

}  // namespace pellam
