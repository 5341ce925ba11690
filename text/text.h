// SPDX-License-Identifier: Apache-2.0
// Text helpers shared by every module: Unicode white space on UTF-8 text, strict UTF-8 checks,
// ASCII case folding and the operating-system error text. All pure; nothing here allocates
// except the functions that return a std::string.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace pellam {

// Byte length of the White_Space character that starts at `text[at]`, or 0 when there is none
// (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000). Never reads past the end of `text`. Inline for ASCII, the common case.
namespace detail {
std::size_t white_space_at_multibyte(std::string_view text, std::size_t at) noexcept;
}
inline std::size_t white_space_at(std::string_view text, std::size_t at) noexcept {
  if (at >= text.size()) return 0;
  const auto b0 = static_cast<unsigned char>(text[at]);
  if (b0 < 0x80) return (b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20 ? 1 : 0;
  return detail::white_space_at_multibyte(text, at);
}

// Byte length of the White_Space character that ends just before `text[end]`, or 0.
std::size_t white_space_before(std::string_view text, std::size_t end) noexcept;

namespace detail {
std::string_view trim_white_space_ends(std::string_view text) noexcept;
}

// `text` without White_Space characters at either end; a view into `text`. Inline for the common
// case, a text that begins and ends with a visible ASCII character, which is returned as it is.
inline std::string_view trim_white_space(std::string_view text) noexcept {
  const auto visible = [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b > 0x20 && b < 0x80;
  };
  if (!text.empty() && visible(text.front()) && visible(text.back())) return text;
  return detail::trim_white_space_ends(text);
}

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

// One character of UTF-8 text: its scalar value and byte length; or one byte that does not begin
// a well-formed sequence, which stands for itself.
struct Utf8Char {
  char32_t code_point = 0;  // the byte's own value when malformed
  std::size_t length = 1;
  bool well_formed = true;
};

// The character that begins at `text[at]` (`at` < text.size()). Every reader of possibly
// malformed text decodes with this, so they never disagree on where a character ends.
Utf8Char decode_utf8(std::string_view text, std::size_t at) noexcept;

// `text` with each byte that does not begin a well-formed sequence replaced by U+FFFD; well-formed
// text comes back as it is.
std::string lossy_utf8(std::string_view text);

// Number of Unicode scalar values in well-formed UTF-8 `text`.
std::size_t count_code_points(std::string_view text) noexcept;

// Appends the UTF-8 form of the scalar value `code_point` to `out`.
void append_utf8(std::string& out, char32_t code_point);

constexpr char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

namespace detail {
inline constexpr std::array<bool, 256> ASCII_ALNUM = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return table;
}();
}  // namespace detail

// An ASCII letter or digit. Speed: a table, since tag names are read a byte at a time with it:
// with three ranges compared, page_text counted 3% more instructions on the real pages and 4-8%
// more on the tag-dense hostile ones.
constexpr bool is_ascii_alnum(char c) noexcept {
  return detail::ASCII_ALNUM[static_cast<unsigned char>(c)];
}

// A copy of `text` with A-Z lower-cased; every other byte unchanged, so lengths never change.
std::string ascii_lowercase(std::string_view text);

namespace detail {
// Whether two texts of one length hold the same bytes, read four or eight at a time; false for
// texts shorter than four bytes, which the caller compares a byte at a time.
inline bool same_bytes(std::string_view a, std::string_view b) noexcept {
  const auto load = [](const char* p, auto word) {
    std::memcpy(&word, p, sizeof word);
    return word;
  };
  const std::size_t n = a.size();
  if (n < 4) return false;
  if (n < 8)  // two loads that overlap in the middle
    return load(a.data(), std::uint32_t{}) == load(b.data(), std::uint32_t{}) &&
           load(a.data() + n - 4, std::uint32_t{}) == load(b.data() + n - 4, std::uint32_t{});
  for (std::size_t i = 0; i + 8 < n; i += 8)
    if (load(a.data() + i, std::uint64_t{}) != load(b.data() + i, std::uint64_t{})) return false;
  return load(a.data() + n - 8, std::uint64_t{}) == load(b.data() + n - 8, std::uint64_t{});
}
}  // namespace detail

// Equality of two texts with A-Z and a-z compared without regard to case. Inline: tag names
// are compared with it once per tag on the page-reading paths.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  if !consteval {
    // Speed: most names compared are written in the case they are wanted in, and are then told
    // equal a few bytes at a time: page_text counted 16% fewer instructions on the hostile
    // nested-article-open page, whose every tag matches "article" (1% more on other tag-dense
    // pages, the same on the real ones). AsciiIequals.AgreesWithItsRule holds it to the rule.
    if (detail::same_bytes(a, b)) return true;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i];
    const char y = b[i];
    if (x == y) continue;
    // Otherwise equal only as one letter in its two cases, which differ in bit 0x20 alone.
    const char lower = static_cast<char>(x | 0x20);
    if ((x ^ y) != 0x20 || lower < 'a' || lower > 'z') return false;
  }
  return true;
}

// `value` without the spaces and tabs at either end, as an HTTP field value is read (RFC 9110
// section 5.5): other white space stays. Example: " \ta b\t " -> "a b".
[[nodiscard]] std::string_view trim_blanks(std::string_view value);

// `text` as one line: each control character (U+0000..U+001F, U+007F) and each character that
// ends a line elsewhere (U+0085, U+2028, U+2029) written as an escape: "\n", "\r", "\t",
// "\x00".., "\u2028". Everything else, malformed bytes included, stays as it is.
std::string escape_line_breaks(std::string_view text);

// "No such file or directory (os error 2)": the system's text for `error_number`, then the number.
std::string os_error_text(int error_number);

}  // namespace pellam
