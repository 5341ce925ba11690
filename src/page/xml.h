// SPDX-License-Identifier: Apache-2.0
// The forgiving markup scanner under page reading: finds tags, cuts out element contents and
// decodes character references in HTML or XML held as one UTF-8 string. Builds no tree,
// validates nothing and never fails: malformed markup yields fewer tags or text left as written.
//
// Two grammars read markup: next_tag's, here, and page text's (page.h), which part on "<?" and
// on a skipped element's content. Both stand on one reading of what begins at a "<" (Construct),
// and walk_markup lets readers of either grammar share one pass over a page's "<"s.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "text.h"

namespace pellam {

struct MarkupTag {
  std::string_view name;  // as written, case kept; a view into the markup; may be empty
  std::size_t start = 0;  // offset of the opening "<"
  std::size_t end = 0;    // offset just after the ">" (after "]]>" for a CDATA section)
  bool closing = false;   // the inner text begins with "/"
  bool self_closing = false;  // the inner text ends with "/"; always true for CDATA

  bool operator==(const MarkupTag&) const = default;
};

// What begins at one "<" of a markup, told by the bytes that follow it. Where it ends is searched
// for only when a reader asks, and once, however many readers ask.
class Construct {
 public:
  enum class Kind {
    Tag,          // anything not below: a tag up to the first ">" after the "<"
    Cdata,        // "<![CDATA[" up to its "]]>"
    Comment,      // "<!--" up to its "-->"
    Instruction,  // "<?": to next_tag, stepped over up to its "?>"; to page text, a tag
    Declaration,  // any other "<!", up to the first ">"
  };
  static constexpr std::size_t npos = std::string_view::npos;

  // The "<" at `lt` of the markup `brackets` searches; `brackets` must outlive the construct.
  Construct(bytes::AngleBrackets& brackets, std::size_t lt)
      : brackets_(&brackets), markup_(brackets.text()), lt_(lt) {
    const std::string_view rest = markup_.substr(lt);
    const char second = rest.size() > 1 ? rest[1] : '\0';
    if (second == '?') kind_ = Kind::Instruction;
    else if (second != '!') kind_ = Kind::Tag;
    else if (rest.starts_with("<![CDATA[")) kind_ = Kind::Cdata;
    else if (rest.starts_with("<!--")) kind_ = Kind::Comment;
    else kind_ = Kind::Declaration;
  }

  Kind kind() const { return kind_; }
  std::size_t lt() const { return lt_; }
  // The markup from the "<" on; a view into the markup.
  std::string_view rest() const { return markup_.substr(lt_); }
  // The first ">" after the "<", or npos. Quotation marks are not honoured.
  std::size_t gt() {
    if (gt_ == UNSEARCHED) gt_ = brackets_->next_close(lt_ + 1);
    return gt_;
  }
  // Just after the "]]>", "-->" or "?>" that ends a CDATA section, comment or instruction, or the
  // end of the markup when none does.
  std::size_t terminated_end();
  // The name of the tag from the "<" to gt(), which must have been found: its inner text without
  // "/" at either end, up to its first white space. A view into the markup.
  std::string_view name();
  // Whether name(), already read, is known to hold ASCII letters and digits alone, as the usual
  // tag's does; false tells nothing.
  bool plain_name() const { return plain_name_; }

 private:
  static constexpr std::size_t UNSEARCHED = npos - 1;
  bytes::AngleBrackets* brackets_;
  std::string_view markup_;
  std::size_t lt_;
  Kind kind_;
  std::size_t gt_ = UNSEARCHED;
  std::size_t end_ = UNSEARCHED;
  std::string_view name_;  // a null data() until found: a found name always points into the markup
  bool plain_name_ = false;
};

// One pass over the "<"s of `markup` for several readers, each reading by its own grammar. A
// reader has `std::size_t resume() const`, where it reads on (npos once it reads no more: "<"s
// before it lie inside what it has read), and `void read(Construct&)`, shown every "<" at or after
// resume() in order. A "<" is read into a Construct once for all the readers standing there. A
// reader's resume() may change only by its own read(), or become later than the "<" being read.
template <class... Readers>
void walk_markup(std::string_view markup, Readers&... readers) {
  bytes::AngleBrackets brackets(markup);
  for (;;) {
    // Each reader is asked where it reads on once for each "<", before any of them reads it.
    const std::array<std::size_t, sizeof...(Readers)> from = {readers.resume()...};
    const std::size_t lt = brackets.next_open(*std::min_element(from.begin(), from.end()));
    if (lt == Construct::npos) return;
    Construct here(brackets, lt);
    std::size_t k = 0;
    ((lt >= from[k++] ? readers.read(here) : void()), ...);
  }
}

// next_tag's walk: the tags that next_tag calls, each from the end of the tag before, find one
// after another. Fed every "<" from resume() on, in order.
class TagWalk {
 public:
  // A walk whose first call begins at `from`.
  TagWalk(std::string_view markup, std::size_t from);
  std::size_t resume() const { return at_; }
  // What the construct at `here` (at or after resume()) is to next_tag: a tag, or nothing when it
  // is stepped over or ends the walk.
  std::optional<MarkupTag> read(Construct& here);

 private:
  // The walk goes on from the tag's end, where the next call begins.
  MarkupTag take(const MarkupTag& tag);

  std::string_view markup_;
  std::size_t at_;  // npos once no tag follows
};

// The next tag at or after byte offset `from`, stepping over comments, processing instructions
// and declarations; a CDATA section is an unnamed self-closing tag. Quotation marks are not
// honoured. Nothing when `from` is past the end or inside a character, or no tag follows.
[[nodiscard]] std::optional<MarkupTag> next_tag(std::string_view markup, std::size_t from);

// Case-blind (ASCII) equality of a tag name with `wanted`; a prefixed name such as "x:main"
// also matches its local name unless `wanted` itself holds a ":".
[[nodiscard]] inline bool tag_name_matches(std::string_view name, std::string_view wanted) noexcept {
  if (ascii_iequals(name, wanted)) return true;
  // Speed: lengths first, since an element search asks this of every tag (11% of page_text). A name can match a
  // `wanted` of another length only as a prefix's ":" and then `wanted` itself; the rule read
  // that way is held to its plain reading by the tests' TagNameMatches.AgreesWithItsRule.
  if (name.size() <= wanted.size()) return false;
  const std::size_t colon = name.size() - wanted.size() - 1;
  return name[colon] == ':' && ascii_iequals(name.substr(colon + 1), wanted) &&
         wanted.find(':') == std::string_view::npos;
}

// The inner markup of every outermost `wanted` element, in document order, as views into
// `markup`. Nested same-name elements stay inside the outer content; an unclosed element runs
// to the end. Example: element_contents("<main><p>x</p></main>", "main") == {"<p>x</p>"}.
[[nodiscard]] std::vector<std::string_view> element_contents(std::string_view markup,
                                                             std::string_view wanted);

// element_contents for several names at once, as a reader of walk_markup: one next_tag walk
// serves every name. Call finish() after the walk.
class ElementSearch {
 public:
  // `wanted` must outlive the search.
  ElementSearch(std::string_view markup, std::span<const std::string_view> wanted);
  std::size_t resume() const { return walk_.resume(); }
  void read(Construct& here);
  // Ends the search: an element still open runs to the end of the markup.
  void finish();
  // The contents of the k-th wanted name closed so far (after finish(), all of them, as
  // element_contents gives them).
  const std::vector<std::string_view>& contents(std::size_t k) const { return names_[k].contents; }
 private:
  struct Name {
    std::string_view wanted;
    std::size_t depth = 0;  // open elements of this name around the walk
    std::size_t begin = 0;  // where the outermost open one's content begins
    std::vector<std::string_view> contents;
  };
  void see(Name& name, const MarkupTag& tag);

  std::string_view markup_;
  TagWalk walk_;
  std::vector<Name> names_;
  std::size_t shortest_ = 0;  // the length of the shortest wanted name
};

// The hot parts of the walks, inline: they run for every tag of a page.
namespace detail {
// Bytes that may begin white space: ASCII white space, and the lead bytes of U+0085, U+00A0,
// U+1680, U+2000.., U+3000.
inline constexpr std::array<bool, 256> MAY_BEGIN_SPACE = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[c] = c == ' ' || bytes::is_space_lead(static_cast<unsigned char>(c));
  return table;
}();

// The name of the tag from the "<" at `lt` to the ">" at `gt`: its inner text without "/" at
// either end, up to its first white space. `plain` is set when the name is found to hold ASCII
// letters and digits alone, as the usual tag's does; cleared, it tells nothing.
inline std::string_view tag_name(std::string_view markup, std::size_t lt, std::size_t gt,
                                 bool& plain) {
  // Speed: in the usual tag, "<" and maybe "/", letters and digits up to its ">" or an ASCII
  // space are its name, found in one step over them. Without it page_text counted 5% more
  // instructions on the real pages and 5-7% more on the tag-dense hostile ones. The tests'
  // MarkupScanner.AgreesWithThePlainTwins holds it to the rule below.
  const char* const end = markup.data() + gt;
  const char* word = markup.data() + lt + 1;
  if (word < end && *word == '/') ++word;
  const char* p = word;
  while (p < end && is_ascii_alnum(*p)) ++p;
  plain = p == end || bytes::is_ascii_space(static_cast<unsigned char>(*p));
  if (plain) return {word, static_cast<std::size_t>(p - word)};
  std::string_view inner = markup.substr(lt + 1, gt - lt - 1);
  while (!inner.empty() && inner.front() == '/') inner.remove_prefix(1);
  while (!inner.empty() && inner.back() == '/') inner.remove_suffix(1);
  std::size_t cut = 0;
  // Speed: a byte is looked at closely only when it may begin white space (1-2% of page_text).
  while (cut < inner.size() &&
         !(MAY_BEGIN_SPACE[static_cast<unsigned char>(inner[cut])] && white_space_at(inner, cut) != 0))
    ++cut;
  return inner.substr(0, cut);
}

// Whether `at` lies inside a character: on a UTF-8 continuation byte.
inline bool inside_character(std::string_view markup, std::size_t at) {
  return at < markup.size() && (static_cast<unsigned char>(markup[at]) & 0xC0) == 0x80;
}

// The last word of an attribute's name text (already trimmed): after its last white space.
inline std::string_view last_word(std::string_view name_text) {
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

}  // namespace detail

inline std::string_view Construct::name() {
  if (name_.data() == nullptr) name_ = detail::tag_name(markup_, lt_, gt(), plain_name_);
  return name_;
}

inline MarkupTag TagWalk::take(const MarkupTag& tag) {
  // Deliberate: a next_tag call that begins inside a character finds nothing, so a tag followed
  // by a stray continuation byte is the last of the walk. Past a stepped-over construct the
  // search goes on within its call, and a stray byte there stops nothing.
  at_ = detail::inside_character(markup_, tag.end) ? Construct::npos : tag.end;
  return tag;
}

inline std::optional<MarkupTag> TagWalk::read(Construct& here) {
  using Kind = Construct::Kind;
  const std::size_t lt = here.lt();
  switch (here.kind()) {
    case Kind::Cdata:
      return take(MarkupTag{{}, lt, here.terminated_end(), false, true});
    case Kind::Comment:
    case Kind::Instruction:
      at_ = here.terminated_end();
      return std::nullopt;
    case Kind::Declaration:
      at_ = here.gt() == Construct::npos ? markup_.size() : here.gt() + 1;
      return std::nullopt;
    case Kind::Tag:
      break;
  }
  const std::size_t gt = here.gt();
  if (gt == Construct::npos) {  // no tag, and none follows
    at_ = Construct::npos;
    return std::nullopt;
  }
  const bool has_inner = gt > lt + 1;
  return take(MarkupTag{here.name(), lt, gt + 1,
                        has_inner && markup_[lt + 1] == '/', has_inner && markup_[gt - 1] == '/'});
}

inline void ElementSearch::read(Construct& here) {
  const auto tag = walk_.read(here);
  // A tag of another name changes nothing. Speed: a name shorter than every wanted one matches
  // none, told by its length alone (most tags of tag-dense markup are "p", "b", "li" ...):
  // page_text counted 7% fewer instructions on the hostile many-block-tags page.
  if (!tag || tag->name.size() < shortest_) return;
  for (Name& name : names_)
    if (tag_name_matches(tag->name, name.wanted)) see(name, *tag);
}

// The value of the first attribute named `name` (ASCII case-blind) among `attributes`, the text of
// a tag after its name: between quotation marks (either one ends it), or up to white space when
// unquoted; as written, not decoded. An attribute's name is the last word before its "=", so
// text without "=" names nothing. Nothing when no attribute is so named. Speed: always inline
// (at the end of this header), since every anchor of a page is read by it for its href: out of line,
// extract_links counted 9.5% more instructions in BM_HandlePage (callgrind).
// Example: attribute_value(R"( id=x HREF = "/a b">)", "href") == "/a b".
[[nodiscard, gnu::always_inline]] inline std::optional<std::string_view> attribute_value(
    std::string_view attributes, std::string_view name);

// `text` with the references &lt; &gt; &amp; &quot; &apos; &nbsp; (a plain space) and numeric
// references to Unicode scalar values replaced; anything else stays as written. A reference ends
// at most 12 bytes after its "&". Never longer than `text`; decoded text is not scanned again.
[[nodiscard]] std::string decode_entities(std::string_view text);

// Appends the decoded form of `text` to `out` (what decode_entities returns).
void append_decoded(std::string& out, std::string_view text);

namespace detail {
// append_decoded, also giving the bytes its searches passed over: what the tests hold to the
// text's length.
std::size_t append_decoded_counted(std::string& out, std::string_view text);
}  // namespace detail

// The attribute walk, inline (see attribute_value above). attribute_value_counted adds to `steps`
// (steps += n) the bytes of `attributes` the walk passes over: what the tests hold to the text's
// length. The program's own calls count nothing.
template <class Steps>
[[gnu::always_inline]] inline std::optional<std::string_view> attribute_value_counted(std::string_view attributes,
                                                                                     std::string_view wanted,
                                                                                     Steps& steps) {
  const char* const begin = attributes.data();
  const char* const end = begin + attributes.size();
  std::size_t at = 0;
  for (;;) {
    const std::size_t eq = bytes::find_byte(attributes, '=', at);
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view name = detail::last_word(trim_white_space(attributes.substr(at, eq - at)));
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
    steps += next - at;
    if (ascii_iequals(name, wanted)) return value;
    at = next;
  }
}

// What a walk that counts nothing adds its steps to.
struct NoSteps {
  void operator+=(std::size_t) {}
};

inline std::optional<std::string_view> attribute_value(std::string_view attributes, std::string_view wanted) {
  NoSteps none;
  return attribute_value_counted(attributes, wanted, none);
}

}  // namespace pellam
