// SPDX-License-Identifier: Apache-2.0
// The host-key arena against a list of texts.
#include "text_arena.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace pellam {
namespace {

TEST(TextArena, AgreesWithAListOfTexts) {
  TextArena arena;
  std::vector<std::pair<std::uint32_t, std::string>> twin;
  // Past one block, and one text longer than a block.
  for (int i = 0; twin.size() < 60000; ++i)
    twin.emplace_back(0, "host-" + std::to_string(i) + std::string(i % 40, 'h') + ".test");
  twin.emplace_back(0, std::string((1 << 20) + 5, 'L'));
  twin.emplace_back(0, "");
  for (auto& [location, text] : twin) {
    const auto added = arena.add(text);
    ASSERT_TRUE(added);
    location = *added;
  }
  // Kept as they are before the arena learns its symbols, coded after.
  std::string buffer;
  for (const auto& [location, text] : twin) {
    ASSERT_EQ(arena.get(location, buffer), text);
    ASSERT_TRUE(arena.is(location, text));
    ASSERT_FALSE(arena.is(location, text + "x"));
    if (!text.empty()) {
      ASSERT_FALSE(arena.is(location, text.substr(1)));
    }
  }
}

// An arena that cannot name another block refuses a text that needs one, rather than give it a
// location that would name another text's block, and keeps what it holds.
TEST(TextArena, RefusesATextWhenNoBlockIsLeft) {
  TextArena arena(2);
  const std::string long_text((1 << 16) + 1, 'L');
  const auto first = arena.add("first");
  const auto second = arena.add(long_text);  // a block of its own
  ASSERT_TRUE(first && second);
  EXPECT_EQ(arena.add(long_text), std::nullopt);
  EXPECT_EQ(arena.add("short"), std::nullopt);  // the last block is full
  std::string buffer;
  EXPECT_EQ(arena.get(*first, buffer), "first");
  EXPECT_EQ(arena.get(*second, buffer), long_text);
}

}  // namespace
}  // namespace pellam
