#include "xml.h"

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

// The name of the tag from the "<" at `lt` to the ">" at `gt`: its inner text without "/" at
// either end, up to its first white space.
std::string_view ordinary_name(std::string_view markup, std::size_t lt, std::size_t gt) {
  std::string_view inner = markup.substr(lt + 1, gt - lt - 1);
  while (!inner.empty() && inner.front() == '/') inner.remove_prefix(1);
  while (!inner.empty() && inner.back() == '/') inner.remove_suffix(1);
  std::size_t cut = 0;
  for (; cut < inner.size(); ++cut) {
    const auto c = static_cast<unsigned char>(inner[cut]);
    if ((c == ' ' || bytes::is_space_lead(c)) && white_space_at(inner, cut) != 0) break;
  }
  return inner.substr(0, cut);
}

// What next_tag makes of the "<" at `lt`: a tag (ordinary, whose ">" is just before `end`, or a
// CDATA section), or a comment, PI or declaration that it steps over to `end`.
struct Construct {
  enum class Kind { Ordinary, Cdata, SteppedOver };
  Kind kind;
  std::size_t end;
};

// Nothing for an ordinary tag without ">": no tag, and none follows.
std::optional<Construct> construct_at(std::string_view markup, std::size_t lt) {
  const std::string_view rest = markup.substr(lt);
  const char second = rest.size() > 1 ? rest[1] : '\0';
  using Kind = Construct::Kind;
  if (second != '!' && second != '?') {  // the common case: an ordinary tag
    const std::size_t gt = bytes::find_byte(markup, '>', lt + 1);
    if (gt == npos) return std::nullopt;
    return Construct{Kind::Ordinary, gt + 1};
  }
  if (rest.starts_with("<![CDATA[")) return Construct{Kind::Cdata, after(markup, "]]>", lt + 9)};
  if (rest.starts_with("<!--")) return Construct{Kind::SteppedOver, after(markup, "-->", lt + 4)};
  if (second == '?') return Construct{Kind::SteppedOver, after(markup, "?>", lt + 2)};
  return Construct{Kind::SteppedOver, after(markup, ">", lt + 2)};  // any other "<!": a declaration
}

// Where next_tag finds its tag: the "<" and the offset just after the tag's end.
struct TagPlace {
  std::size_t lt;
  std::size_t end;
  bool cdata;  // a CDATA section; else an ordinary tag, whose ">" is just before `end`
};

// next_tag's search, without reading the tag it finds. With `call_begins` false the search goes
// on from `from` as next_tag's does past a comment, where `from` inside a character is no stop.
std::optional<TagPlace> next_tag_place(std::string_view markup, std::size_t from,
                                       bool call_begins = true) {
  if (from > markup.size()) return std::nullopt;
  if (call_begins && from < markup.size() &&
      (static_cast<unsigned char>(markup[from]) & 0xC0) == 0x80)
    return std::nullopt;
  for (std::size_t at = from;;) {
    const std::size_t lt = bytes::find_byte(markup, '<', at);
    if (lt == npos) return std::nullopt;
    const auto construct = construct_at(markup, lt);
    if (!construct) return std::nullopt;
    if (construct->kind != Construct::Kind::SteppedOver)
      return TagPlace{lt, construct->end, construct->kind == Construct::Kind::Cdata};
    at = construct->end;
  }
}

}  // namespace

std::optional<MarkupTag> next_tag(std::string_view markup, std::size_t from) {
  const auto place = next_tag_place(markup, from);
  if (!place) return std::nullopt;
  if (place->cdata) return detail::cdata_tag(place->lt, place->end);
  const std::size_t gt = place->end - 1;
  return detail::ordinary_tag(markup, place->lt, gt, ordinary_name(markup, place->lt, gt));
}

void ElementSearch::finish(std::string_view markup) {
  if (depth_ != 0) contents_.push_back(markup.substr(begin_));
  depth_ = 0;
}

void SharedTagWalk::feed(const MarkupTag& tag) {
  for (ElementSearch* search : searches_) {
    if (!search->wants(tag.name)) continue;
    changes_ += search->see_wanted(markup_, tag);
  }
  at_ = tag.end;
  call_begins_ = true;
}

bool SharedTagWalk::catch_up(std::size_t from, std::size_t lt) {
  // next_tag's walk, each tag read only as far as a search needs it.
  while (!done_ && at_ < from) {
    const auto place = next_tag_place(markup_, at_, call_begins_);
    if (!place) done_ = true;
    else take_tag(place->lt, place->end, place->cdata);
  }
  if (done_ || at_ > lt) return false;
  // next_tag from `at_` would find the "<" at `lt` (the other walk saw none in [from, lt)),
  // unless a next_tag call would begin at `at_` inside a character: it would find nothing at all.
  if (stops_here()) {
    done_ = true;
    return false;
  }
  return true;
}

void SharedTagWalk::ordinary_tag_found(std::size_t from, std::size_t lt, std::size_t gt,
                                       std::string_view name) {
  if (!catch_up(from, lt)) return;
  see_named(lt, gt, name.empty() ? ordinary_name(markup_, lt, gt) : name);
}

void SharedTagWalk::stepped_over(std::size_t from, std::size_t lt, std::size_t end) {
  if (!catch_up(from, lt)) return;
  if (markup_.substr(lt).starts_with("<![CDATA[")) take_tag(lt, end, true);
  else step_past(end);
}

void SharedTagWalk::stream_from(std::size_t from) { streaming_ = !done_ && at_ >= from; }

void SharedTagWalk::lt_met(std::size_t lt) {
  if (!streaming_ || done_ || at_ > lt) return;
  // next_tag from `at_` finds its "<" at `lt`: the other walk met every "<" before it.
  if (stops_here()) {
    done_ = true;
    return;
  }
  const auto construct = construct_at(markup_, lt);
  if (!construct) done_ = true;
  else if (construct->kind == Construct::Kind::SteppedOver) step_past(construct->end);
  else take_tag(lt, construct->end, construct->kind == Construct::Kind::Cdata);
}

void SharedTagWalk::take_tag(std::size_t lt, std::size_t end, bool cdata) {
  if (cdata) {
    feed(detail::cdata_tag(lt, end));
    return;
  }
  const std::size_t gt = end - 1;
  see_named(lt, gt, ordinary_name(markup_, lt, gt));
}

void SharedTagWalk::finish() {
  while (!done_) {
    if (auto tag = next_tag(markup_, at_)) feed(*tag);
    else done_ = true;
  }
  for (ElementSearch* search : searches_) search->finish(markup_);
}

std::vector<std::string_view> element_contents(std::string_view markup, std::string_view wanted) {
  ElementSearch search(wanted);
  std::size_t at = 0;
  while (auto tag = next_tag(markup, at)) {
    search.see(markup, *tag);
    at = tag->end;
  }
  search.finish(markup);
  return search.contents();
}

void append_decoded(std::string& out, std::string_view text) {
  std::size_t plain = 0;
  std::size_t semi = 0;  // the first ";" at or after the last one looked for; npos when none
  for (;;) {
    const std::size_t amp = bytes::find_byte(text, '&', plain);
    if (amp == npos) break;
    // A reference ends at a ";" within 12 bytes of its "&". Every "&" more than 12 bytes before
    // the next ";" is plain text, so a run of stray "&" is copied whole, not tried one by one.
    if (semi != npos && semi <= amp) semi = bytes::find_byte(text, ';', amp + 1);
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

std::string decode_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_decoded(out, text);
  return out;
}

}  // namespace pellam
