// SPDX-License-Identifier: Apache-2.0
#include "bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace pellam {
namespace {

// Each block-wise search against the byte-at-a-time answer, over random texts made of the bytes
// the searches tell apart, at every start and end: the blocks and the tails both get exercised.
TEST(ByteSearches, AgreeWithAByteAtATime) {
  using Search = std::function<const char*(const char*, const char*)>;
  using Wanted = std::function<bool(const char*, const char*)>;  // at p, with the text ending at end
  const auto byte = [](const char* p) { return static_cast<unsigned char>(*p); };
  const struct {
    const char* name;
    Search search;
    Wanted wanted;
  } cases[] = {
      {"find_byte", [](const char* p, const char* e) { return bytes::find_byte(p, e, '<'); },
       [](const char* p, const char*) { return *p == '<'; }},
      {"find_either", [](const char* p, const char* e) { return bytes::find_either(p, e, '"', '\''); },
       [](const char* p, const char*) { return *p == '"' || *p == '\''; }},
      {"skip_ascii", bytes::skip_ascii, [&](const char* p, const char*) { return byte(p) >= 0x80; }},
      {"skip_ascii_space", bytes::skip_ascii_space,
       [&](const char* p, const char*) { return !bytes::is_ascii_space(byte(p)); }},
      {"find_json_special", bytes::find_json_special,
       [&](const char* p, const char*) { return byte(p) < 0x20 || *p == '"' || *p == '\\'; }},
      {"find_anchor_start", bytes::find_anchor_start,
       [](const char* p, const char* e) { return *p == '<' && p + 1 < e && (p[1] | 0x20) == 'a'; }},
      {"next_irregular_space", bytes::next_irregular_space,
       [&](const char* p, const char* e) {
         return bytes::is_space_lead(byte(p)) ||
                (*p == ' ' && p + 1 < e && (p[1] == ' ' || bytes::is_space_lead(byte(p + 1))));
       }},
  };
  // The bytes told apart, a NUL among them.
  const std::string alphabet("<>aA\"' \t\n\0\x1f\\\x7f\x80\xc2\xe1\xe3\xff", 18);
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    std::string text(static_cast<std::size_t>(random() % 200), 'x');
    // Mostly one filler byte, more or less sparsely broken, so that stretches without a match
    // reach the blocks of every size.
    const unsigned sparse = 2 + static_cast<unsigned>(round) % 90;
    for (char& c : text)
      if (random() % sparse == 0) c = alphabet[random() % alphabet.size()];
    for (const auto& c : cases) {
      for (std::size_t from = 0; from <= text.size(); ++from) {
        const char* const begin = text.data() + from;
        const char* const end = text.data() + text.size();
        const char* expected = begin;
        while (expected < end && !c.wanted(expected, end)) ++expected;
        ASSERT_EQ(c.search(begin, end) - begin, expected - begin)
            << c.name << " from " << from << " in " << ::testing::PrintToString(text);
      }
    }
  }
}

// The block searches against their rules, a byte at a time, with searches that go on from each
// find (as the walks do), jump ahead past a block or go back, over texts long enough for whole
// blocks and their tails.
TEST(BlockSearches, AgreeWithTheirRules) {
  const auto first = [](std::string_view text, std::size_t from, auto rule) {
    for (; from < text.size(); ++from)
      if (rule(from)) return from;
    return std::string_view::npos;
  };
  const std::string alphabet = "<<>aAx \n";
  std::mt19937 random(17);
  for (int round = 0; round < 400; ++round) {
    std::string text(static_cast<std::size_t>(random() % 300), 'x');
    const unsigned sparse = 1 + static_cast<unsigned>(round) % 40;
    for (char& c : text)
      if (random() % sparse == 0) c = alphabet[random() % alphabet.size()];
    const auto is = [&](std::size_t at, char c) { return text[at] == c; };
    const auto anchor = [&](std::size_t at) {
      return is(at, '<') && at + 1 < text.size() && (text[at + 1] | 0x20) == 'a';
    };
    bytes::AngleBrackets brackets(text);
    bytes::AnchorStarts anchors(text);
    std::size_t from = 0;
    for (int step = 0; step < 200; ++step) {
      const auto where = [&] {
        return ::testing::PrintToString(text) + " from " + std::to_string(from);
      };
      ASSERT_EQ(brackets.next_open(from),
                first(text, from, [&](std::size_t at) { return is(at, '<'); }))
          << where();
      ASSERT_EQ(brackets.next_close(from),
                first(text, from, [&](std::size_t at) { return is(at, '>'); }))
          << where();
      ASSERT_EQ(anchors.next_start(from), first(text, from, anchor)) << where();
      // On from just after a "<" (as the walk goes), anywhere (past the end too), or past the block.
      const auto move = random() % 10;
      const std::size_t found = brackets.next_open(from);
      if (move == 0 || found == std::string_view::npos) from = random() % (text.size() + 2);
      else if (move == 1) from += 70;
      else from = found + 1 + move % 3;
    }
  }
}

}  // namespace
}  // namespace pellam
