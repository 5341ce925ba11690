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

void add_space(std::string& text) {
  if (text.empty() || text.back() != ' ') text.push_back(' ');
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

// Appends `piece` with each run of white space made one space, never starting a second space
// right after one already at the end of `out` (that changes nothing once lines are normalised).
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

void line_break(std::string& text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
}

// The tag word: after leading "/", the longest run of ASCII letters and digits, lower-cased.
// Written into `word` (at most its size; longer words can match no known element anyway).
std::string_view tag_word(std::string_view inner, std::array<char, 16>& word) {
  std::size_t i = 0;
  while (i < inner.size() && inner[i] == '/') ++i;
  std::size_t n = 0;
  for (; i < inner.size(); ++i) {
    const char c = inner[i];
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) break;
    if (n == word.size()) return "\x01";  // too long to be any element we act on
    word[n++] = ascii_lower(c);
  }
  return {word.data(), n};
}

// What a tag does to the text, by its tag word.
enum class TagAction { Space, Block, Skip, Title };

// The names of one length, by what a tag of that word does; built once from the element lists,
// so a tag word is compared only with the few names as long as it is.
struct TagWords {
  static constexpr std::size_t LONGEST = 16;
  std::array<std::vector<std::pair<std::string_view, TagAction>>, LONGEST + 1> by_length;
  TagWords() {
    by_length[5].emplace_back("title", TagAction::Title);
    for (std::string_view name : SKIPPED_ELEMENTS)
      by_length[name.size()].emplace_back(name, TagAction::Skip);
    for (std::string_view name : BLOCK_ELEMENTS)
      by_length[name.size()].emplace_back(name, TagAction::Block);
  }
};

TagAction tag_action(std::string_view word) {
  static const TagWords words;
  if (word.size() > TagWords::LONGEST) return TagAction::Space;
  for (const auto& [name, action] : words.by_length[word.size()])
    if (std::memcmp(name.data(), word.data(), word.size()) == 0) return action;
  return TagAction::Space;
}

// Offset just after the ">" of the first "</name..." after `from` (name compared case-blind), or
// npos. Nesting is not counted; each near miss is looked at once, so the search is linear.
std::size_t end_of_skipped(std::string_view markup, std::size_t from, std::string_view name) {
  for (std::size_t at = from;;) {
    const std::size_t close = markup.find("</", at);
    if (close == npos) return npos;
    const std::string_view candidate = markup.substr(close + 2, name.size());
    if (ascii_iequals(candidate, name)) {
      const std::size_t gt = bytes::find_byte(markup, '>', close + 2);
      return gt == npos ? npos : gt + 1;
    }
    at = close + 2;
  }
}

}  // namespace

namespace detail {

std::string collapse_piece(std::string_view piece) {
  std::string out;
  append_collapsed(out, piece);
  return out;
}

PageText extract_text(std::string_view markup, bool want_text) {
  std::string text;
  if (want_text) text.reserve(markup.size() / 2);
  std::string title;
  bool capture = false;
  std::string decoded;  // scratch for stretches that hold "&"

  // A stretch of text between tags: decoded, collapsed, appended where it belongs.
  auto take = [&](std::string_view stretch, bool to_title) {
    if (stretch.empty() || !(want_text || to_title)) return;
    // Most stretches between tags are indentation: they collapse to one space.
    if (bytes::skip_ascii_space(stretch.data(), stretch.data() + stretch.size()) ==
        stretch.data() + stretch.size()) {
      if (to_title) add_space(title);
      if (want_text) add_space(text);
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
    if (want_text) append_collapsed(text, piece);
  };

  std::size_t at = 0;
  for (;;) {
    const std::size_t lt = bytes::find_byte(markup, '<', at);
    if (lt == npos) break;
    take(markup.substr(at, lt - at), capture);
    const std::string_view rest = markup.substr(lt);
    if (rest.starts_with("<!--")) {
      const std::size_t close = markup.find("-->", lt + 4);
      at = close == npos ? markup.size() : close + 3;
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      const std::size_t close = markup.find("]]>", lt + 9);
      at = close == npos ? markup.size() : close + 3;
      continue;
    }
    const std::size_t gt = bytes::find_byte(markup, '>', lt + 1);
    if (gt == npos) {
      at = lt;  // the rest, from this "<", is trailing text
      break;
    }
    const std::string_view inner = markup.substr(lt + 1, gt - lt - 1);
    const bool closing = !inner.empty() && inner.front() == '/';
    std::array<char, 16> buffer;
    const std::string_view word = tag_word(inner, buffer);
    at = gt + 1;
    switch (tag_action(word)) {
      case TagAction::Title:
        capture = !closing;
        break;
      case TagAction::Skip:
        if (!closing) {
          const std::size_t end = end_of_skipped(markup, at, word);
          at = end == npos ? markup.size() : end;
        }
        if (want_text) add_space(text);
        break;
      case TagAction::Block:
        if (want_text) line_break(text);
        break;
      case TagAction::Space:
        if (want_text) add_space(text);
        break;
    }
  }
  if (want_text && at < markup.size()) take(markup.substr(at), false);

  PageText result;
  const std::string_view trimmed = trim_white_space(title);
  if (!trimmed.empty()) {
    std::string joined;
    append_collapsed(joined, trimmed);
    result.title = std::move(joined);
  }
  if (want_text) result.text = normalize_lines(text);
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
  // The "article" and the "main" searches share one walk over the tags.
  ElementSearch article("article");
  ElementSearch main_element("main");
  std::size_t at = 0;
  while (auto tag = next_tag(markup, at)) {
    article.see(markup, *tag);
    main_element.see(markup, *tag);
    at = tag->end;
  }
  article.finish(markup);
  main_element.finish(markup);
  for (const ElementSearch* search : {&article, &main_element}) {
    const auto& contents = search->contents();
    if (contents.size() == 1 && contents.front().size() > MIN_REGION_BYTES) {
      PageText result = detail::extract_text(contents.front());
      result.title = detail::extract_text(markup, false).title;
      return result;
    }
  }
  return detail::extract_text(markup);
}

}  // namespace pellam
