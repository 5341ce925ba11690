// SPDX-License-Identifier: Apache-2.0
// Byte searches on the hot paths (page reading, the UTF-8 check, record escaping), sixteen bytes
// at a time where the machine has SSE2 (every x86-64 does), one byte at a time elsewhere; both
// give the same answers, which ByteSearches.AgreeWithAByteAtATime holds. A byte at a time,
// page_text took 2.1 times as long and extract_links 3.6 times the instructions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pellam::bytes {

// ASCII white space: tab, line feed, vertical tab, form feed, carriage return, space.
constexpr bool is_ascii_space(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

// A byte that may begin white space other than a plain space: the other ASCII white space, or
// the lead byte of a multi-byte white space character (U+0085, U+00A0, U+1680, U+2000.., U+3000).
constexpr bool is_space_lead(unsigned char c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0xC2 || (c >= 0xE1 && c <= 0xE3);
}

#if defined(__SSE2__)
namespace detail {
inline __m128i load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// Lanes whose unsigned byte lies in [lo, lo + span].
inline __m128i in_range(__m128i x, char lo, char span) {
  const __m128i t = _mm_sub_epi8(x, _mm_set1_epi8(lo));
  return _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(span)), t);
}
inline __m128i space_lead(__m128i x) {
  return _mm_or_si128(_mm_or_si128(in_range(x, 0x09, 4), _mm_cmpeq_epi8(x, _mm_set1_epi8('\xC2'))),
                      in_range(x, '\xE1', 2));
}
inline __m128i ascii_space(__m128i x) {
  return _mm_or_si128(in_range(x, 0x09, 4), _mm_cmpeq_epi8(x, _mm_set1_epi8(' ')));
}
// Lanes of the 16 bytes at q that are a "<" followed by "a" or "A"; reads 17 bytes.
inline __m128i anchor_start_lanes(const char* q) {
  const __m128i next = _mm_or_si128(load(q + 1), _mm_set1_epi8(0x20));
  return _mm_and_si128(_mm_cmpeq_epi8(load(q), _mm_set1_epi8('<')),
                       _mm_cmpeq_epi8(next, _mm_set1_epi8('a')));
}
// A mask of the bytes of the 64 at p that `lanes` (a function of 16 bytes' address) marks.
template <class Lanes>
std::uint64_t mask64(const char* p, Lanes lanes) {
  std::uint64_t bits = 0;
  for (std::size_t k = 0; k < 64; k += 16)
    bits |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(lanes(p + k)))} << k;
  return bits;
}
}  // namespace detail
#endif

// The first byte in [p, end) that is not ASCII (0x80 and up), or `end`.
inline const char* skip_ascii(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const int bits = _mm_movemask_epi8(detail::load(p));
    if (bits != 0) return p + __builtin_ctz(static_cast<unsigned>(bits));
    p += 16;
  }
#endif
  while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
  return p;
}

// The first byte in [p, end) that a JSON string must escape (a control character below 0x20,
// '"' or '\\'), or `end`.
inline const char* find_json_special(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const __m128i x = detail::load(p);
    const __m128i special = _mm_or_si128(
        detail::in_range(x, 0x00, 0x1F),
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))));
    const int bits = _mm_movemask_epi8(special);
    if (bits != 0) return p + __builtin_ctz(static_cast<unsigned>(bits));
    p += 16;
  }
#endif
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == '"' || c == '\\') return p;
    ++p;
  }
  return end;
}

// The first `c` in [p, end), or `end`. Inline, so the short searches between tags (a tag every
// hundred bytes or so) cost no library call.
inline const char* find_byte(const char* p, const char* end, char c) {
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(c);
  while (end - p >= 16) {
    const int bits = _mm_movemask_epi8(_mm_cmpeq_epi8(detail::load(p), wanted));
    if (bits != 0) return p + __builtin_ctz(static_cast<unsigned>(bits));
    p += 16;
  }
#endif
  while (p < end && *p != c) ++p;
  return p;
}

// The first `a` or `b` in [p, end), or `end`.
inline const char* find_either(const char* p, const char* end, char a, char b) {
#if defined(__SSE2__)
  const __m128i wanted_a = _mm_set1_epi8(a);
  const __m128i wanted_b = _mm_set1_epi8(b);
  while (end - p >= 16) {
    const __m128i x = detail::load(p);
    const int bits = _mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(x, wanted_a), _mm_cmpeq_epi8(x, wanted_b)));
    if (bits != 0) return p + __builtin_ctz(static_cast<unsigned>(bits));
    p += 16;
  }
#endif
  while (p < end && *p != a && *p != b) ++p;
  return p;
}

// Offset of the first `c` in `text` at or after `from`, or npos.
inline std::size_t find_byte(std::string_view text, char c, std::size_t from) {
  if (from >= text.size()) return std::string_view::npos;
  const char* const end = text.data() + text.size();
  const char* const at = find_byte(text.data() + from, end, c);
  return at == end ? std::string_view::npos : static_cast<std::size_t>(at - text.data());
}

// The first byte in [p, end) where collapsing white space may change something: a space lead
// (see is_space_lead), or a plain space followed by a space or a space lead. `end` when none.
inline const char* next_irregular_space(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 17) {
    const __m128i x = detail::load(p);
    const __m128i y = detail::load(p + 1);
    const __m128i doubled = _mm_and_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')),
                                          _mm_or_si128(detail::ascii_space(y), detail::space_lead(y)));
    const int bits = _mm_movemask_epi8(_mm_or_si128(detail::space_lead(x), doubled));
    if (bits != 0) return p + __builtin_ctz(static_cast<unsigned>(bits));
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (is_space_lead(c)) return p;
    if (c == ' ' && p + 1 < end) {
      const auto next = static_cast<unsigned char>(p[1]);
      if (next == ' ' || is_space_lead(next)) return p;
    }
  }
  return end;
}

// The first byte in [p, end) that is not ASCII white space, or `end`.
inline const char* skip_ascii_space(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const unsigned bits = ~static_cast<unsigned>(_mm_movemask_epi8(detail::ascii_space(detail::load(p)))) & 0xFFFFu;
    if (bits != 0) return p + __builtin_ctz(bits);
    p += 16;
  }
#endif
  while (p < end && is_ascii_space(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// The first "<" in [p, end) followed by "a" or "A" (the start of a possible anchor), or `end`.
// Sixty-four bytes a step with no branch inside: a "<" comes every hundred bytes or so, an
// anchor far less often, so a branch for each "<" would mostly be mispredicted. A byte at a
// time, extract_links took 3.0 times the instructions.
inline const char* find_anchor_start(const char* p, const char* end) {
#if defined(__SSE2__)
  using detail::anchor_start_lanes;
  while (end - p >= 65) {
    // One mask for the whole step; where in it, only for the step that has one.
    const __m128i any =
        _mm_or_si128(_mm_or_si128(anchor_start_lanes(p), anchor_start_lanes(p + 16)),
                     _mm_or_si128(anchor_start_lanes(p + 32), anchor_start_lanes(p + 48)));
    if (_mm_movemask_epi8(any) != 0)
      return p + __builtin_ctzll(detail::mask64(p, anchor_start_lanes));
    p += 64;
  }
  while (end - p >= 17) {
    const auto hits = static_cast<unsigned>(_mm_movemask_epi8(anchor_start_lanes(p)));
    if (hits != 0) return p + __builtin_ctz(hits);
    p += 16;
  }
#endif
  for (; p + 1 < end; ++p)
    if (p[0] == '<' && (p[1] | 0x20) == 'a') return p;
  return end;
}

// Forward searches over a text for the bytes a `Marks` marks (KINDS kinds of them), one block of
// 64 bytes at a time: one pass of compares over a block sets a bit mask for each kind, kept
// between searches, and each search that lands in the block is a shift and a count of trailing
// zeros, with no branch for the bytes it passes over. `Marks` gives, for each kind k:
//   static bool marked(std::string_view text, std::size_t at, std::size_t k): the rule;
//   static std::size_t find(std::string_view text, std::size_t from, std::size_t k): the first
//     byte of the kind at or after `from`, or npos, as a search of its own finds it;
//   static void mark_block(const char* p, std::array<std::uint64_t, KINDS>& bits): its masks for
//     the 64 bytes at p, which has LOOKAHEAD bytes more after them (with SSE2 only).
// Speed: the searches of page reading follow each other a few bytes apart on tag-dense markup,
// where each search of its own paid a vector load's latency in a chain of dependent searches.
// A bare walk of "<" then ">" took 0.84 ms over the hostile deep-inline page with the block kept,
// against 2.02 ms with find_byte, and 3.23 ms against 4.61 ms over the real pages; the link scan
// read nested-article-open 3.8 times as fast. The tests' BlockSearches.AgreeWithTheirRules holds
// each search to its rule.
template <class Marks>
class BlockSearch {
 public:
  static constexpr std::size_t npos = std::string_view::npos;
  explicit BlockSearch(std::string_view text) : text_(text) { mark(0); }
  std::string_view text() const { return text_; }
  // The first byte at or after `from` of kind `k`, or npos. `from` may go back.
  std::size_t next(std::size_t from, std::size_t k) {
    const std::size_t offset = from - base_;  // before the block, a wrapped and large offset
    if (offset < BLOCK) {  // no bit is set past the end of the text
      const std::uint64_t ahead = bits_[k] >> offset;
      if (ahead != 0) return from + static_cast<std::size_t>(__builtin_ctzll(ahead));
      from = base_ + BLOCK;
    }
    if (from >= text_.size()) return npos;
    // Past the block, the kind's own search goes on (faster over long stretches), and the block
    // moves to what it finds, for the searches that follow.
    const std::size_t found = Marks::find(text_, from, k);
    if (found != npos) mark(found);
    return found;
  }

 private:
  static constexpr std::size_t BLOCK = 64;
  // Moves the block to begin at `at`, at most the end of the text.
  void mark(std::size_t at) {
    base_ = at;
    const std::size_t left = text_.size() - at;
#if defined(__SSE2__)
    if (left >= BLOCK + Marks::LOOKAHEAD) return Marks::mark_block(text_.data() + at, bits_);
#endif
    bits_ = {};
    for (std::size_t i = 0; i < BLOCK && i < left; ++i)
      for (std::size_t k = 0; k < Marks::KINDS; ++k)
        bits_[k] |= std::uint64_t{Marks::marked(text_, at + i, k)} << i;
  }

  std::string_view text_;
  std::size_t base_ = 0;  // where the marked block begins
  std::array<std::uint64_t, Marks::KINDS> bits_{};  // bit i of bits_[k]: base_ + i is of kind k
};

namespace detail {
struct AngleBracketMarks {
  static constexpr std::size_t KINDS = 2;  // "<", ">"
  static constexpr std::size_t LOOKAHEAD = 0;
  static bool marked(std::string_view text, std::size_t at, std::size_t k) {
    return text[at] == (k == 0 ? '<' : '>');
  }
  static std::size_t find(std::string_view text, std::size_t from, std::size_t k) {
    return find_byte(text, k == 0 ? '<' : '>', from);
  }
#if defined(__SSE2__)
  static void mark_block(const char* p, std::array<std::uint64_t, KINDS>& bits) {
    bits[0] = mask64(p, [](const char* q) { return _mm_cmpeq_epi8(load(q), _mm_set1_epi8('<')); });
    bits[1] = mask64(p, [](const char* q) { return _mm_cmpeq_epi8(load(q), _mm_set1_epi8('>')); });
  }
#endif
};

struct AnchorStartMarks {
  static constexpr std::size_t KINDS = 1;  // "<" followed by "a" or "A"
  static constexpr std::size_t LOOKAHEAD = 1;
  static bool marked(std::string_view text, std::size_t at, std::size_t) {
    return text[at] == '<' && at + 1 < text.size() && (text[at + 1] | 0x20) == 'a';
  }
  static std::size_t find(std::string_view text, std::size_t from, std::size_t) {
    const char* const end = text.data() + text.size();
    const char* const at = find_anchor_start(text.data() + from, end);
    return at == end ? std::string_view::npos : static_cast<std::size_t>(at - text.data());
  }
#if defined(__SSE2__)
  static void mark_block(const char* p, std::array<std::uint64_t, KINDS>& bits) {
    bits[0] = mask64(p, anchor_start_lanes);
  }
#endif
};
}  // namespace detail

// The "<" and ">" of a text, for page reading's walk from tag to tag.
class AngleBrackets : public BlockSearch<detail::AngleBracketMarks> {
 public:
  using BlockSearch::BlockSearch;
  // The first "<" at or after `from`, or npos.
  std::size_t next_open(std::size_t from) { return next(from, 0); }
  // The first ">" at or after `from`, or npos.
  std::size_t next_close(std::size_t from) { return next(from, 1); }
};

// The possible anchors of a text: each "<" followed by "a" or "A". A "<" comes every hundred
// bytes or so in real pages, an anchor far less often, and on hostile ones "<article>" may follow
// "<article>": the block search has no branch for either.
class AnchorStarts : public BlockSearch<detail::AnchorStartMarks> {
 public:
  using BlockSearch::BlockSearch;
  // The first possible anchor at or after `from`, or npos.
  std::size_t next_start(std::size_t from) { return next(from, 0); }
};

}  // namespace pellam::bytes
