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

// Reads the attributes of one anchor; handles its first href.
void read_anchor(std::string_view attributes, const std::optional<ReferenceBase>& base, LinkSink& links,
                 Scratch& scratch) {
  if (const auto href = attribute_value(attributes, "href")) add_target(*href, base, links, scratch);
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
