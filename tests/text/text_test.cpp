// SPDX-License-Identifier: Apache-2.0
#include "text.h"

#include <gtest/gtest.h>

#include <random>

namespace pellam {
namespace {

// Every White_Space character is trimmed; look-alikes (zero-width space, BOM) are not.
TEST(TrimWhiteSpace, EveryKind) {
  const char* spaces[] = {"\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00a0", "\u1680",
                          "\u2000", "\u2005", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f",
                          "\u3000"};
  for (const char* s : spaces) {
    SCOPED_TRACE(s);
    const std::string text = std::string(s) + "x" + s;
    EXPECT_EQ(trim_white_space(text), "x");
  }
  for (const char* s : {"\u200b", "\ufeff", "\u180e", "\u00c2"}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(trim_white_space(std::string(s) + "x"), std::string(s) + "x");
  }
  // Truncated sequences at either end are not white space and never read past the view.
  const std::string cut = "\xe3\x80";
  EXPECT_EQ(trim_white_space(std::string_view(cut)), cut);
  EXPECT_EQ(trim_white_space(" \xc2"), "\xc2");
}

TEST(IsValidUtf8, StrictForm) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain ascii text that is long enough for the word loop"));
  EXPECT_TRUE(is_valid_utf8("\u00e9\u20ac\U0001F600\U0010FFFF"));
  for (const char* bad : {"\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                          "\xc3", "abc\xe2\x82", "\x80", "\xf8\x88\x80\x80\x80"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(is_valid_utf8(bad));
  }
}

// Texts of 256 bytes or more are checked by another validator than short ones. The two agree
// on every two-byte sequence, and on the three- and four-byte ones made of the bytes at the
// edges of the rules, at the start, in the middle and at the end of long texts in two scripts.
TEST(IsValidUtf8, LongTextsAgreeWithShortOnes) {
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  std::vector<std::string> sequences;
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) sequences.push_back({static_cast<char>(a), static_cast<char>(b)});
  for (const unsigned char a : edges)
    for (const unsigned char b : edges)
      for (const unsigned char c : edges) {
        const std::string three{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
        sequences.push_back(three);
        for (const unsigned char d : edges) sequences.push_back(three + static_cast<char>(d));
      }
  std::string euros;
  while (euros.size() < 300) euros += "\u20ac";
  std::size_t disagreements = 0;
  std::string first;
  for (const std::string& pad : {std::string(300, 'a'), euros}) {
    ASSERT_TRUE(is_valid_utf8(pad));
    for (const std::string& sequence : sequences) {
      const bool short_answer = is_valid_utf8(sequence);
      for (const std::size_t at : {std::size_t{0}, std::size_t{150}, pad.size()}) {
        std::string text = pad;
        text.insert(at, sequence);
        if (is_valid_utf8(text) == short_answer) continue;
        if (disagreements++ > 0) continue;
        for (const char c : sequence) first += std::to_string(static_cast<unsigned char>(c)) + " ";
        first += "at " + std::to_string(at);
      }
    }
  }
  EXPECT_EQ(disagreements, 0u) << "first: " << first;
}

// The one decoder behind the lossy texts of the command line, the records and quoted literals.
TEST(DecodeUtf8, CharactersAndMalformedBytes) {
  struct Case {
    std::string text;
    char32_t code_point;
    std::size_t length;
    bool well_formed;
  };
  const Case cases[] = {
      {"a", 'a', 1, true},
      {"\u00e9x", 0xE9, 2, true},
      {"\u20ac", 0x20AC, 3, true},
      {"\U0001F600", 0x1F600, 4, true},
      {"\x80", 0x80, 1, false},          // a continuation byte alone
      {"\xc0\xaf", 0xC0, 1, false},      // overlong
      {"\xed\xa0\x80", 0xED, 1, false},  // surrogate
      {"\xf4\x90\x80\x80", 0xF4, 1, false},  // past U+10FFFF
      {"\xe2\x82", 0xE2, 1, false},      // cut short
      {"\xff", 0xFF, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Utf8Char decoded = decode_utf8(c.text, 0);
    EXPECT_EQ(decoded.code_point, c.code_point);
    EXPECT_EQ(decoded.length, c.length);
    EXPECT_EQ(decoded.well_formed, c.well_formed);
  }
  EXPECT_EQ(lossy_utf8("ok \u00e9"), "ok \u00e9");
  EXPECT_EQ(lossy_utf8("a\xe2\x82" "b\xff\u20ac"), "a\ufffd\ufffd" "b\ufffd\u20ac");
}

// Case-blind equality against its rule, a byte at a time: equal lengths, and each byte equal once
// A-Z are lowered. Pairs of every length around the word-wise steps (4 and 8 bytes), mostly one
// text with some letters' case turned or one byte changed, among them the bytes next to the
// letters and those that differ from a letter in bit 0x20 alone.
TEST(AsciiIequals, AgreesWithItsRule) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  const auto rule = [&](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (lower(a[i]) != lower(b[i])) return false;
    return true;
  };
  const std::string alphabet = "aAzZmM@[`{09:\x80\xc1 ";
  std::mt19937 random(23);
  for (int round = 0; round < 20000; ++round) {
    std::string a(random() % 20, 'x');
    for (char& c : a) c = alphabet[random() % alphabet.size()];
    std::string b = a;
    for (char& c : b)
      if (random() % 3 == 0) c = static_cast<char>(c ^ 0x20);
    if (!b.empty() && random() % 2 == 0)
      b[random() % b.size()] = alphabet[random() % alphabet.size()];
    if (random() % 10 == 0) b.push_back('a');
    ASSERT_EQ(ascii_iequals(a, b), rule(a, b))
        << ::testing::PrintToString(a) << " " << ::testing::PrintToString(b);
  }
}

TEST(CountCodePoints, ScalarValuesNotBytes) {
  EXPECT_EQ(count_code_points("a\u00e9\u20ac\U0001F600"), 4u);
  // Counted a block at a time: every length and mix agrees with a byte-at-a-time count.
  std::mt19937 random(3);
  for (std::size_t length = 0; length < 100; ++length) {
    std::string text(length, 'x');
    for (char& c : text) c = static_cast<char>(random() % 3 == 0 ? random() : 'a');
    std::size_t leads = 0;
    for (const char c : text) leads += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_EQ(count_code_points(text), leads) << length;
  }
}

// A reason or message is shown as one line: control characters and line separators escaped.
TEST(EscapeLineBreaks, EscapesWhatWouldBreakTheLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text, \u00e9t\u00e9", "plain text, \u00e9t\u00e9"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {std::string("nul\0x\x7f\x1b", 7), "nul\\x00x\\x7F\\x1B"},
      {"\u0085\u2028\u2029", "\\u0085\\u2028\\u2029"},
      {"\xc2 bad \x85", "\xc2 bad \x85"},  // malformed bytes are not characters: kept
  };
  for (const auto& [text, line] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(escape_line_breaks(text), line);
  }
}

}  // namespace
}  // namespace pellam
