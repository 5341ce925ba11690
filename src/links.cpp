// SPDX-License-Identifier: Apache-2.0
#include "links.h"

#include <algorithm>

#include "bytes.h"
#include "pattern.h"
#include "text.h"
#include "xml.h"

namespace pellam {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_anchor_end(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '>'; }

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// What a relative target is resolved against: the page's scheme, host and path.
struct Base {
  std::string scheme;
  std::string host;
  std::string rest;
  std::size_t path_length = 0;  // of `rest` up to its first "?"
  std::string_view path() const { return std::string_view(rest).substr(0, path_length); }
  // The scheme is "http" or "https" and the host is a plain name (lower-case letters, digits,
  // "-" and ".", not ending in "."), which normalize_url gives back as it is. Not so, say, for a
  // ":", which a joined address's normal form can read as a port.
  bool plain_host = false;
};

// What the targets of a page at `page` are resolved against; nothing when it does not split.
std::optional<Base> base_of(std::string_view page) {
  auto parts = split_url(page);
  if (!parts) return std::nullopt;
  std::optional<Base> base(std::in_place);
  base->scheme = std::move(parts->scheme);
  base->host = std::move(parts->host);
  base->rest = std::move(parts->rest);
  base->path_length = std::min(base->rest.find('?'), base->rest.size());
  base->plain_host = (base->scheme == "http" || base->scheme == "https") && !base->host.empty() &&
                     base->host.back() != '.' &&
                     std::all_of(base->host.begin(), base->host.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
                     });
  return base;
}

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
  // The text written since the last link, whose parts begin where `spans` says, is one more
  // link, unless it is longer than the limit, when it is cut off again.
  void finish(NormalSpans spans) {
    const std::size_t begin = list.ends_.empty() ? 0 : list.ends_.back();
    if (list.text_.size() - begin <= MAX_LINK_LENGTH) {
      list.ends_.push_back(list.text_.size());
      list.spans_.push_back(spans);
    } else {
      list.text_.resize(begin);
    }
  }
  void clear() {
    list.text_.clear();
    list.ends_.clear();
    list.spans_.clear();
  }
};

namespace {

using detail::LinkSink;

// The normal form of `target` (its character references decoded already), resolved against
// `base`, written onto the end of `out`: where its parts begin, counted from where it was
// appended; or nothing, with `out` as it was. `candidate` is scratch space.
std::optional<NormalSpans> resolve_target(std::string& out, std::string_view target,
                                          const std::optional<Base>& base, std::string& candidate) {
  target = trim_white_space(target);
  if (target.empty() || target.front() == '#') return std::nullopt;
  const std::size_t colon = bytes::find_byte(target, ':', 0);
  bool absolute = colon != npos && colon > 0;
  for (std::size_t i = 0; absolute && i < colon; ++i) absolute = is_scheme_char(target[i]);
  if (!absolute && base && target.front() == '/' && !target.starts_with("//") && base->plain_host) {
    // Speed: a target from the root of the page's own host: what normalize_url would make of the
    // joined address, without reading the page's scheme and host, already normal, again (5% of
    // extract_links' instructions; ExtractLinks.RootTargetsOnAnyPageAddress holds it).
    const std::string_view tail = target.substr(0, bytes::find_byte(target, '#', 0));
    out.append(base->scheme).append("://").append(base->host);
    append_normal_tail(out, tail);
    const auto host_at = static_cast<std::uint32_t>(base->scheme.size() + 3);
    return NormalSpans{host_at, host_at + static_cast<std::uint32_t>(base->host.size())};
  }
  if (!absolute) {
    if (!base) return std::nullopt;
    candidate.clear();
    if (target.starts_with("//")) {
      candidate.append(base->scheme).append(":").append(target);
    } else if (target.front() == '/') {
      candidate.append(base->scheme).append("://").append(base->host).append(target);
    } else if (target.front() == '?') {
      candidate.append(base->scheme).append("://").append(base->host).append(base->path()).append(target);
    } else {
      const std::string_view path = base->path();
      const std::string_view dir = path.substr(0, path.rfind('/'));
      candidate.append(base->scheme).append("://").append(base->host).append(dir).append("/").append(target);
    }
  }
  return append_normal_url(out, absolute ? target : std::string_view(candidate));
}

void add_target(std::string_view value, const std::optional<Base>& base, LinkSink& links,
                Scratch& scratch) {
  std::string_view target = value;
  if (bytes::find_byte(value, '&', 0) != npos) {
    scratch.decoded.clear();
    append_decoded(scratch.decoded, value);
    target = scratch.decoded;
  }
  if (const auto spans = resolve_target(links.text(), target, base, scratch.candidate)) links.finish(*spans);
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
void read_anchor(std::string_view attributes, const std::optional<Base>& base, LinkSink& links,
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

namespace {

// A pattern already trimmed and lower-cased.
bool prepared_matches(std::string_view pattern, std::string_view host) {
  if (pattern.starts_with("*.") && pattern.substr(2) == host) return true;
  return wildcard_matches(pattern, host, true);
}

std::vector<std::string> prepared(std::vector<std::string> patterns) {
  for (std::string& pattern : patterns) pattern = ascii_lowercase(trim_white_space(pattern));
  return patterns;
}

}  // namespace

bool pattern_matches(std::string_view pattern, std::string_view host) {
  return prepared_matches(ascii_lowercase(trim_white_space(pattern)), host);
}

ScopeRules::ScopeRules(std::vector<std::string> allow, std::vector<std::string> deny)
    : allow_(prepared(std::move(allow))), deny_(prepared(std::move(deny))) {}

bool ScopeRules::admits_host(std::string_view host) const {
  // Ports play no part: the rules read the host key's name, an IPv6 address with its brackets.
  const std::string_view name = host_name(host);
  for (const auto& pattern : deny_)
    if (prepared_matches(pattern, name)) return false;
  if (allow_.empty()) return true;
  for (const auto& pattern : allow_)
    if (prepared_matches(pattern, name)) return true;
  return false;
}

std::optional<NormalSpans> append_resolved(std::string& out, std::string_view reference, std::string_view base) {
  std::string candidate;
  return resolve_target(out, reference, base_of(base), candidate);
}

std::vector<NormalUrl> extract_links(std::string_view markup, std::string_view page) {
  PageLinks links;
  extract_links(markup, page, links);
  return {links.begin(), links.end()};
}

void extract_links(std::string_view markup, std::string_view page, PageLinks& list) {
  LinkSink links{list};
  links.clear();
  const std::optional<Base> base = base_of(page);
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
