#include "page.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "bytes.h"
#include "text.h"
#include "xml.h"

namespace pellam {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// A word break: one space, never at the start of the text or of a line, nor after a space.
void add_space(std::string& text) {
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
void append_collapsed(std::string& out, std::string_view piece) {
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

// append_collapsed for a short piece of plain ASCII text (no "&", nothing past ASCII), the usual
// stretch between two tags of dense markup, in one byte loop. Appends nothing and returns false
// for any other piece.
bool append_short_plain(std::string& out, std::string_view piece) {
  constexpr std::size_t SHORT = 16;
  if (piece.size() > SHORT) return false;
  for (const char c : piece)
    if (static_cast<unsigned char>(c) >= 0x80 || c == '&') return false;
  for (std::size_t i = 0; i < piece.size();) {
    if (bytes::is_ascii_space(static_cast<unsigned char>(piece[i]))) {
      while (i < piece.size() && bytes::is_ascii_space(static_cast<unsigned char>(piece[i]))) ++i;
      add_space(out);
    } else {
      out.push_back(piece[i++]);
    }
  }
  return true;
}

void line_break(std::string& text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
}

// The tag word: after leading "/", the longest run of ASCII letters and digits, lower-cased.
// Written into `buffer` (at most its size; longer words can match no known element anyway), whose
// bytes past the word are zero, so that whole buffers compare as words.
using WordBuffer = std::array<char, 16>;
struct TagWord {
  std::string_view word;  // in the buffer
  // The tag's whole name as next_tag reads it, when the word is all of it (the run ends the
  // inner text or meets ASCII white space); else empty.
  std::string_view name;
};
// Each byte's lower-case form when it is an ASCII letter or digit, else 0.
constexpr std::array<char, 256> ALNUM_LOWER = [] {
  std::array<char, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<char>(c);
  for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<char>(c);
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<char>(c - 'A' + 'a');
  return table;
}();

TagWord tag_word(std::string_view inner, WordBuffer& buffer) {
  buffer = {};
  std::size_t i = 0;
  while (i < inner.size() && inner[i] == '/') ++i;
  const std::size_t begin = i;
  std::size_t n = 0;
  for (; i < inner.size(); ++i) {
    const char lower = ALNUM_LOWER[static_cast<unsigned char>(inner[i])];
    if (lower == 0) break;
    if (n == buffer.size()) return {"\x01", {}};  // too long to be any element we act on
    buffer[n++] = lower;
  }
  const bool whole = n > 0 && (i == inner.size() || bytes::is_ascii_space(static_cast<unsigned char>(inner[i])));
  return {{buffer.data(), n}, whole ? inner.substr(begin, n) : std::string_view{}};
}

// What a tag does to the text, by its tag word.
enum class TagAction { Space, Block, Skip, Title };

// The names of one length, by what a tag of that word does; built once from the element lists,
// so a tag word is compared only with the few names as long as it is, each as one zero-padded
// buffer (a fixed-size comparison the compiler makes two word compares).
struct TagWords {
  struct Entry {
    WordBuffer name{};
    TagAction action;
  };
  static constexpr std::size_t LONGEST = 16;
  std::array<std::vector<Entry>, LONGEST + 1> by_length;
  void add(std::string_view name, TagAction action) {
    Entry entry{{}, action};
    std::memcpy(entry.name.data(), name.data(), name.size());
    by_length[name.size()].push_back(entry);
  }
  TagWords() {
    add("title", TagAction::Title);
    for (std::string_view name : SKIPPED_ELEMENTS) add(name, TagAction::Skip);
    for (std::string_view name : BLOCK_ELEMENTS) add(name, TagAction::Block);
  }
};

// `word` is a view into `buffer`, written by tag_word.
TagAction tag_action(std::string_view word, const WordBuffer& buffer) {
  static const TagWords words;
  if (word.size() > TagWords::LONGEST) return TagAction::Space;
  for (const auto& entry : words.by_length[word.size()])
    if (std::memcmp(entry.name.data(), buffer.data(), buffer.size()) == 0) return entry.action;
  return TagAction::Space;
}

// Offset just after the ">" of the first "</name..." after `from` (name compared case-blind), or
// npos. Nesting is not counted; each near miss is looked at once, so the search is linear. Every
// "<" met on the way is reported to `tags`, when given.
std::size_t end_of_skipped(std::string_view markup, std::size_t from, std::string_view name,
                           SharedTagWalk* tags) {
  if (tags != nullptr) tags->stream_from(from);
  std::size_t end = npos;
  for (std::size_t at = from;;) {
    // Each "<" is found inline: inside navigation and headers they come close together.
    const std::size_t close = bytes::find_byte(markup, '<', at);
    if (close == npos) break;
    if (tags != nullptr) tags->lt_met(close);
    if (close + 1 < markup.size() && markup[close + 1] == '/' &&
        ascii_iequals(markup.substr(close + 2, name.size()), name)) {
      const std::size_t gt = bytes::find_byte(markup, '>', close + 2);
      end = gt == npos ? npos : gt + 1;
      break;
    }
    at = close + 1;
  }
  if (tags != nullptr) tags->stream_end();
  return end;
}

}  // namespace

namespace detail {

std::string collapse_piece(std::string_view piece) {
  std::string out;
  if (white_space_at(piece, 0) != 0) out.push_back(' ');  // a piece keeps its leading space
  append_collapsed(out, piece);
  return out;
}

void trim_text_end(std::string& text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
}

PageText extract_text(std::string_view markup, bool want_text, SharedTagWalk* tags,
                      std::span<RegionCapture> regions) {
  std::string text;
  if (want_text) text.reserve(markup.size() / 2);
  std::string title;
  bool capture = false;
  std::string decoded;  // scratch for stretches that hold "&"
  bool gathering = false;  // a region's text is being gathered
  std::string collapsed;   // scratch for a stretch that goes to several texts
  std::size_t changes = 0;  // the searches' changes that follow_regions has looked at

  // Applies `change` to the page's text and to every region text being gathered.
  const auto to_texts = [&](auto&& change) {
    change(text);
    if (gathering)
      for (RegionCapture& region : regions)
        if (region.state == RegionCapture::State::Open) change(region.text);
  };
  const auto space = [&] { to_texts([](std::string& out) { add_space(out); }); };

  // A stretch of text between tags: decoded, collapsed, appended where it belongs.
  auto take = [&](std::string_view stretch, bool to_title) {
    if (stretch.empty() || !(want_text || to_title)) return;
    if (want_text && !to_title && !gathering && append_short_plain(text, stretch)) return;
    // Most stretches between tags are indentation: they collapse to one space.
    if (bytes::skip_ascii_space(stretch.data(), stretch.data() + stretch.size()) ==
        stretch.data() + stretch.size()) {
      if (to_title) add_space(title);
      if (want_text) space();
      return;
    }
    std::string_view piece = stretch;
    if (bytes::find_byte(stretch, '&', 0) != npos) {
      decoded.clear();
      decoded.reserve(stretch.size());  // decoding never lengthens
      append_decoded(decoded, stretch);
      piece = decoded;
    }
    if (to_title) append_collapsed(title, piece);
    if (!want_text) return;
    if (!gathering) {
      append_collapsed(text, piece);
      return;
    }
    // Collapsed once for every text: only whether a leading space is put depends on the text.
    const bool leading_space = white_space_at(piece, 0) != 0;
    collapsed.clear();
    append_collapsed(collapsed, piece);
    to_texts([&](std::string& out) {
      if (leading_space) add_space(out);
      out.append(collapsed);
    });
  };

  // After the walk has read what begins at `lt` and stands at `now`: a search's first region that
  // opened just there starts being gathered; one that closed with its content ending just at `lt`
  // is kept. Anywhere else, the two walks did not agree on that region, and it is left to a walk
  // of its own.
  const auto follow_regions = [&](std::size_t lt, std::size_t now) {
    if (tags->changes() == changes) return;  // the searches are as they were
    changes = tags->changes();
    using State = RegionCapture::State;
    for (std::size_t k = 0; k < regions.size(); ++k) {
      const ElementSearch& search = *tags->searches()[k];
      RegionCapture& region = regions[k];
      if (region.state == State::Waiting) {
        if (!search.contents().empty()) {
          region.state = State::Lost;
        } else if (search.open()) {
          const bool here = search.open_since() == now && tags->in_step(now);
          region.state = here ? State::Open : State::Lost;
          gathering = gathering || here;
        }
      } else if (region.state == State::Open && !search.contents().empty()) {
        const std::string_view content = search.contents().front();
        const bool ends_here = content.data() + content.size() == markup.data() + lt;
        region.state = ends_here ? State::Kept : State::Lost;
        if (ends_here) trim_text_end(region.text);
      }
    }
  };

  std::size_t at = 0;
  for (;;) {
    const std::size_t lt = bytes::find_byte(markup, '<', at);
    if (lt == npos) break;
    take(markup.substr(at, lt - at), capture);
    const std::string_view rest = markup.substr(lt);
    const char second = rest.size() > 1 ? rest[1] : '\0';
    if (second == '!') {
      // A comment or a CDATA section: no tag, and its text is not read.
      std::string_view close_mark;
      std::size_t opening = 0;
      if (rest.starts_with("<!--")) close_mark = "-->", opening = 4;
      else if (rest.starts_with("<![CDATA[")) close_mark = "]]>", opening = 9;
      if (!close_mark.empty()) {
        const std::size_t close = markup.find(close_mark, lt + opening);
        const std::size_t end = close == npos ? markup.size() : close + 3;
        if (tags != nullptr) {
          tags->stepped_over(at, lt, end);
          follow_regions(lt, end);
        }
        at = end;
        continue;
      }
    }
    const std::size_t gt = bytes::find_byte(markup, '>', lt + 1);
    if (gt == npos) {
      at = lt;  // the rest, from this "<", is trailing text
      break;
    }
    const std::string_view inner = markup.substr(lt + 1, gt - lt - 1);
    const bool closing = !inner.empty() && inner.front() == '/';
    WordBuffer buffer;
    const auto [word, name] = tag_word(inner, buffer);
    if (tags != nullptr) {
      if (second == '!') tags->stepped_over(at, lt, gt + 1);  // a declaration
      else if (second != '?') tags->ordinary(at, lt, gt, name);
    }
    at = gt + 1;
    switch (tag_action(word, buffer)) {
      case TagAction::Title:
        capture = !closing;
        break;
      case TagAction::Skip:
        if (!closing) {
          const std::size_t end = end_of_skipped(markup, at, word, tags);
          at = end == npos ? markup.size() : end;
        }
        if (want_text) space();
        break;
      case TagAction::Block:
        if (want_text) to_texts([](std::string& out) { line_break(out); });
        break;
      case TagAction::Space:
        if (want_text) space();
        break;
    }
    if (tags != nullptr) follow_regions(lt, at);
  }
  if (want_text && at < markup.size()) take(markup.substr(at), false);

  PageText result;
  const std::string_view trimmed = trim_white_space(title);
  if (!trimmed.empty()) {
    std::string joined;
    append_collapsed(joined, trimmed);
    result.title = std::move(joined);
  }
  if (want_text) {
    // The walk keeps the text normal as it goes (single spaces, none at a line's start, none
    // before a line break, no blank line), so only its end remains to trim.
    trim_text_end(text);
    result.text = std::move(text);
  }
  return result;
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

PageText page_text(std::string_view markup) {
  // The "article" and the "main" searches ride along the walk that reads the whole page's text
  // and title: one pass over the tags instead of two. That walk also gathers the text of each
  // search's first region as it passes through, which spares the region a walk of its own.
  ElementSearch article("article");
  ElementSearch main_element("main");
  SharedTagWalk tags(markup, {&article, &main_element});
  std::array<detail::RegionCapture, 2> regions;
  PageText whole = detail::extract_text(markup, true, &tags, regions);
  tags.finish();
  for (std::size_t k = 0; k < regions.size(); ++k) {
    const auto& contents = tags.searches()[k]->contents();
    if (contents.size() != 1 || contents.front().size() <= MIN_REGION_BYTES) continue;
    detail::RegionCapture& region = regions[k];
    // A region still open when the walk ended is whole when it runs to the end of the page.
    if (region.state == detail::RegionCapture::State::Open &&
        contents.front().data() + contents.front().size() == markup.data() + markup.size()) {
      detail::trim_text_end(region.text);
      region.state = detail::RegionCapture::State::Kept;
    }
    PageText result;
    if (region.state == detail::RegionCapture::State::Kept) result.text = std::move(region.text);
    else result.text = detail::extract_text(contents.front()).text;
    result.title = std::move(whole.title);
    return result;
  }
  return whole;
}

}  // namespace pellam
