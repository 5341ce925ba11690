// SPDX-License-Identifier: Apache-2.0
#include "text.h"

#include <cstring>

#include <fmt/format.h>
#include <simdjson.h>

#include "bytes.h"

namespace pellam {

std::size_t detail::white_space_at_multibyte(std::string_view text, std::size_t at) noexcept {
  const auto b0 = static_cast<unsigned char>(text[at]);
  if (b0 < 0xC2 || b0 > 0xE3) return 0;
  const std::size_t left = text.size() - at;
  if (left < 2) return 0;
  const auto b1 = static_cast<unsigned char>(text[at + 1]);
  if (b0 == 0xC2) return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
  if (left < 3) return 0;
  const auto b2 = static_cast<unsigned char>(text[at + 2]);
  switch (b0) {
    case 0xE1:  // U+1680
      return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;
    case 0xE2:
      if (b1 == 0x80)  // U+2000..U+200A, U+2028, U+2029, U+202F
        return ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3 : 0;
      return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;  // U+205F
    case 0xE3:  // U+3000
      return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;
    default:
      return 0;
  }
}

std::size_t white_space_before(std::string_view text, std::size_t end) noexcept {
  if (end == 0 || end > text.size()) return 0;
  const auto last = static_cast<unsigned char>(text[end - 1]);
  if (last < 0x80) return white_space_at(text, end - 1);
  // Every multi-byte white space character is two or three bytes long.
  if (end >= 2 && white_space_at(text, end - 2) == 2) return 2;
  if (end >= 3 && white_space_at(text, end - 3) == 3) return 3;
  return 0;
}

std::string_view detail::trim_white_space_ends(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (std::size_t n = white_space_at(text, begin)) begin += n;
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t n = white_space_before(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view text) noexcept {
  // A page or a document goes to simdjson's validator, which takes every script a block at a
  // time with the widest vectors the processor has. A short text, mostly plain ASCII (an address,
  // a title), is checked sooner by the walk below than the library sets out.
  constexpr std::size_t LONG_TEXT = 256;
  if (text.size() >= LONG_TEXT) return simdjson::validate_utf8(text.data(), text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    const unsigned char b0 = *p;
    if (b0 < 0x80) {
      // A run of ASCII: stepped over a block at a time. Text in other scripts goes from
      // character to character without this call.
      p = reinterpret_cast<const unsigned char*>(
          bytes::skip_ascii(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(end)));
      continue;
    }
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      if (b0 == 0xE0) lo = 0xA0;        // no overlongs
      else if (b0 == 0xED) hi = 0x9F;   // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      if (b0 == 0xF0) lo = 0x90;        // no overlongs
      else if (b0 == 0xF4) hi = 0x8F;   // nothing past U+10FFFF
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) <= need) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (std::size_t i = 2; i <= need; ++i)
      if ((p[i] & 0xC0) != 0x80) return false;
    p += need + 1;
  }
  return true;
}

Utf8Char decode_utf8(std::string_view text, std::size_t at) noexcept {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1, true};
  const Utf8Char malformed{lead, 1, false};
  if (lead < 0xC0) return malformed;
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (text.size() - at < length || !is_valid_utf8(text.substr(at, length))) return malformed;
  char32_t code_point = lead & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k)
    code_point = (code_point << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  return {code_point, length, true};
}

std::string lossy_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    if (c.well_formed) out.append(text.substr(i, c.length));
    else out.append("\xEF\xBF\xBD");
    i += c.length;
  }
  return out;
}

std::size_t count_code_points(std::string_view text) noexcept {
  // Every byte but a continuation byte (0x80 to 0xBF) begins a character.
  std::size_t count = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
#if defined(__SSE2__)
  // As signed bytes, the continuation bytes are exactly those below -64 (0xC0). Each block's
  // ones are summed by _mm_sad_epu8 into two counts, read once at the end.
  const __m128i lead_floor = _mm_set1_epi8(-64);
  const __m128i one = _mm_set1_epi8(1);
  __m128i continuations = _mm_setzero_si128();
  const char* const blocks_end = p + (text.size() & ~std::size_t{15});
  for (; p < blocks_end; p += 16) {
    const __m128i flags = _mm_and_si128(_mm_cmplt_epi8(bytes::detail::load(p), lead_floor), one);
    continuations = _mm_add_epi64(continuations, _mm_sad_epu8(flags, _mm_setzero_si128()));
  }
  count = text.size() - (text.size() & 15) -
          static_cast<std::size_t>(_mm_cvtsi128_si64(continuations)) -
          static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(continuations, continuations)));
#endif
  for (; p < end; ++p) count += (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
  return count;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string_view trim_blanks(std::string_view value) {
  const std::size_t first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

std::string escape_line_breaks(std::string_view text) {
  // Deliberate: escaped rather than replaced by a space, so that an operator reading a reason
  // still sees what an address held.
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8(text, at);
    const char32_t cp = c.code_point;
    if (!c.well_formed || (cp >= 0x20 && cp != 0x7F && cp != 0x85 && cp != 0x2028 && cp != 0x2029)) {
      out.append(text.substr(at, c.length));
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x80) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned>(cp));
    } else {
      out += fmt::format("\\u{:04X}", static_cast<unsigned>(cp));
    }
    at += c.length;
  }
  return out;
}

std::string os_error_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in `buffer`.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", text, error_number);
}

}  // namespace pellam
