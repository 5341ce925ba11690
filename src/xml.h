// The forgiving markup scanner under page reading: finds tags, cuts out element contents and
// decodes character references in HTML or XML held as one UTF-8 string. Builds no tree,
// validates nothing and never fails: malformed markup yields fewer tags or text left as written.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The next tag at or after byte offset `from`, stepping over comments, processing instructions
// and declarations; a CDATA section is an unnamed self-closing tag. Quotation marks are not
// honoured. Nothing when `from` is past the end or inside a character, or no tag follows.
[[nodiscard]] std::optional<MarkupTag> next_tag(std::string_view markup, std::size_t from);

// Case-blind (ASCII) equality of a tag name with `wanted`; a prefixed name such as "x:main"
// also matches its local name unless `wanted` itself holds a ":". Inline: it is asked of every
// tag a search walks over.
[[nodiscard]] inline bool tag_name_matches(std::string_view name, std::string_view wanted) noexcept {
  // Lengths first: a name shorter than `wanted` matches nothing, and a longer one can only be
  // `wanted` behind a prefix's ":" (when `wanted` holds none, the part after the last ":" of
  // such a name is exactly its end).
  if (name.size() < wanted.size()) return false;
  const std::size_t prefix = name.size() - wanted.size();
  if (!ascii_iequals(name.substr(prefix), wanted)) return false;
  return prefix == 0 || (name[prefix - 1] == ':' && wanted.find(':') == std::string_view::npos);
}

// The inner markup of every outermost `wanted` element, in document order, as views into
// `markup`. Nested same-name elements stay inside the outer content; an unclosed element runs
// to the end. Example: element_contents("<main><p>x</p></main>", "main") == {"<p>x</p>"}.
[[nodiscard]] std::vector<std::string_view> element_contents(std::string_view markup,
                                                             std::string_view wanted);

// The search behind element_contents, fed one tag at a time so that several searches can share
// one next_tag walk: every tag of the walk goes to see(), then finish() once at the end.
class ElementSearch {
 public:
  explicit ElementSearch(std::string_view wanted) : wanted_(wanted) {}
  void see(std::string_view markup, const MarkupTag& tag) {
    if (wants(tag.name)) see_wanted(markup, tag);
  }
  // see() for a tag whose name wants() has already accepted.
  // Returns whether open() or contents() changed: a nested element only counts deeper.
  bool see_wanted(std::string_view markup, const MarkupTag& tag) {
    if (depth_ == 0) {
      if (tag.closing) return false;
      if (tag.self_closing) {
        contents_.push_back(markup.substr(tag.end, 0));
        return true;
      }
      begin_ = tag.end;
      depth_ = 1;
      return true;
    }
    if (tag.self_closing) return false;
    if (!tag.closing) {
      ++depth_;
      return false;
    }
    if (--depth_ != 0) return false;
    contents_.push_back(markup.substr(begin_, tag.start - begin_));
    return true;
  }
  // Ends the walk: an element still open runs to the end of the markup.
  void finish(std::string_view markup);
  // The inner markup of every outermost `wanted` element found so far, in document order.
  const std::vector<std::string_view>& contents() const { return contents_; }
  // Whether an outermost `wanted` element is open now, and where its content began.
  bool open() const { return depth_ != 0; }
  std::size_t open_since() const { return begin_; }
  // Whether a tag of this name can change the search; see() ignores every other tag.
  bool wants(std::string_view name) const { return tag_name_matches(name, wanted_); }

 private:
  std::string_view wanted_;
  std::size_t depth_ = 0;  // open `wanted` elements around the current tag
  std::size_t begin_ = 0;  // where the outermost open one's content begins
  std::vector<std::string_view> contents_;
};

namespace detail {
// The ordinary tag from the "<" at `lt` to the ">" at `gt`, whose name next_tag reads as `name`.
inline MarkupTag ordinary_tag(std::string_view markup, std::size_t lt, std::size_t gt,
                              std::string_view name) {
  const bool has_inner = gt > lt + 1;
  return MarkupTag{name, lt, gt + 1, has_inner && markup[lt + 1] == '/',
                   has_inner && markup[gt - 1] == '/'};
}
// The CDATA section from the "<" at `lt` to just before `end`: an unnamed self-closing tag.
inline MarkupTag cdata_tag(std::size_t lt, std::size_t end) {
  return MarkupTag{{}, lt, end, false, true};
}
}  // namespace detail

// next_tag's walk over one markup, fed to element searches while another walk over the same
// markup (page reading's text walk) goes through it: where both walks stand at the same place,
// the tag the other walk found is the tag next_tag would find, so it is reused instead of searched
// for again. Where the walks part (the other one jumps over a script, or reads "<?...>" to its
// first ">"), this one catches up with next_tag itself. The searches see exactly the tags of
// next_tag's walk, in order.
class SharedTagWalk {
 public:
  // `searches` must outlive the walk.
  SharedTagWalk(std::string_view markup, std::vector<ElementSearch*> searches)
      : markup_(markup), searches_(std::move(searches)) {}

  // The other walk searched from `from` and found an ordinary tag: "<" at `lt`, not followed by
  // "!" or "?", and the first ">" after it at `gt`. `name`, when not empty, is the tag's name as
  // next_tag reads it, which spares reading it again for a tag no search wants.
  void ordinary(std::size_t from, std::size_t lt, std::size_t gt, std::string_view name = {}) {
    // The common case, inline: both walks at one place, and the tag's name known.
    if (at_ == from && !name.empty() && !done_ && !stops_here()) {
      see_named(lt, gt, name);
      return;
    }
    ordinary_tag_found(from, lt, gt, name);
  }
  // The other walk searched from `from` and stepped over a comment, CDATA section or declaration
  // beginning with "<!" at `lt`, ending just before `end`, as next_tag does.
  void stepped_over(std::size_t from, std::size_t lt, std::size_t end);
  // The other walk reads on from `from` without looking at tags (it steps over a script's
  // content, say), calling lt_met() for every "<" it meets, in order, until stream_end(). Where
  // this walk stands at or after `from`, it walks the same stretch with the other walk's finds.
  void stream_from(std::size_t from);
  void lt_met(std::size_t lt);
  void stream_end() { streaming_ = false; }
  // The other walk has ended: walks the rest and finishes the searches.
  void finish();
  // Whether this walk's next search begins at `at`, where the other walk now stands.
  bool in_step(std::size_t at) const { return !done_ && at_ == at; }
  const std::vector<ElementSearch*>& searches() const { return searches_; }
  // How many times a search's open() or contents() has changed.
  std::size_t changes() const { return changes_; }

 private:
  // Walks with next_tag until the next search would begin at or after `from`. True when this
  // walk may then reuse a tag the other walk found from `from` at `lt`.
  bool catch_up(std::size_t from, std::size_t lt);
  // The tag next_tag finds at `lt`, ending just before `end` (a CDATA section when `cdata`, else
  // an ordinary tag), shown to the searches.
  void take_tag(std::size_t lt, std::size_t end, bool cdata);
  // next_tag's search goes on past a comment, PI or declaration ending just before `end`,
  // within the same call.
  void step_past(std::size_t end) {
    at_ = end;
    call_begins_ = false;
  }
  void feed(const MarkupTag& tag);
  void ordinary_tag_found(std::size_t from, std::size_t lt, std::size_t gt, std::string_view name);
  // Whether next_tag, asked from `at_`, finds nothing because `at_` lies inside a character. Only
  // where a tag ended does a next_tag call begin; past a comment or declaration the walk's search
  // goes on within its call.
  bool stops_here() const {
    return call_begins_ && at_ < markup_.size() &&
           (static_cast<unsigned char>(markup_[at_]) & 0xC0) == 0x80;
  }
  // The tag from `lt` to `gt`, named `name`, shown to the searches that want it.
  void see_named(std::size_t lt, std::size_t gt, std::string_view name) {
    for (ElementSearch* search : searches_) {
      if (!search->wants(name)) continue;
      changes_ += search->see_wanted(markup_, named_tag(lt, gt, name));
    }
    at_ = gt + 1;
    call_begins_ = true;
  }
  MarkupTag named_tag(std::size_t lt, std::size_t gt, std::string_view name) const {
    return detail::ordinary_tag(markup_, lt, gt, name);
  }

  std::string_view markup_;
  std::vector<ElementSearch*> searches_;
  std::size_t at_ = 0;  // where next_tag's next search begins
  bool done_ = false;   // next_tag has found the last tag
  bool call_begins_ = true;  // a next_tag call would begin at `at_` (a tag ended there)
  bool streaming_ = false;   // lt_met() reports every "<" from where this walk stands
  std::size_t changes_ = 0;
};

// `text` with the references &lt; &gt; &amp; &quot; &apos; &nbsp; (a plain space) and numeric
// references to Unicode scalar values replaced; anything else stays as written. A reference ends
// at most 12 bytes after its "&". Never longer than `text`; decoded text is not scanned again.
[[nodiscard]] std::string decode_entities(std::string_view text);

// Appends the decoded form of `text` to `out` (what decode_entities returns).
void append_decoded(std::string& out, std::string_view text);

}  // namespace pellam
