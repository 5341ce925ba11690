// SPDX-License-Identifier: Apache-2.0
// The id containers against plain twins: a deque for the id lists, a linear search for the id
// table.
#include "ids.h"

#include <deque>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace pellam {
namespace {

// The id queue against a deque: ids near the last one mostly, both ways, now and then
// across the whole range; runs of pushes that grow a list long and pops that empty it.
void agrees_with_a_deque() {
  IdQueue list;
  std::deque<std::uint32_t> twin;
  std::mt19937 random(3);
  for (int i = 0; i < 200000; ++i) {
    const bool growing = i / 20000 % 2 == 0;
    if (twin.empty() || random() % (growing ? 3 : 5) != 0) {
      const std::uint32_t near = (twin.empty() ? 0 : twin.back()) + static_cast<std::uint32_t>(random() % 64) - 32;
      const std::uint32_t id = random() % 5 == 0 ? static_cast<std::uint32_t>(random()) : near;
      list.push(id);
      twin.push_back(id);
    } else {
      ASSERT_EQ(list.pop(), twin.front());
      twin.pop_front();
    }
    ASSERT_EQ(list.empty(), twin.empty());
  }
}

TEST(IdQueue, AgreesWithADeque) {
  agrees_with_a_deque();
  // Past the size from which it grows by an eighth, as a long crawl's visit list does.
  IdQueue queue;
  std::deque<std::uint32_t> twin;
  std::mt19937 random(4);
  for (int i = 0; i < 100000; ++i) {
    const auto id = static_cast<std::uint32_t>(random());
    queue.push(id);
    twin.push_back(id);
  }
  EXPECT_GT(queue.bytes_held(), 256u * 1024);
  for (; !twin.empty(); twin.pop_front()) ASSERT_EQ(queue.pop(), twin.front());
  EXPECT_TRUE(queue.empty());
}

// Hashes chosen to collide in slots and tags, through several growths.
TEST(IdTable, FindsWhatWasInsertedAndNothingElse) {
  std::vector<std::uint64_t> hash_of;  // by id
  IdTable table;
  const auto hash = [](std::uint32_t id) { return std::uint64_t{id % 97} * 0x9E3779B97F4A7C15ull; };
  for (std::uint32_t id = 0; id < 5000; ++id) {
    hash_of.push_back(hash(id));
    table.insert(id, hash_of[id], [&](const auto& place) {
      for (std::uint32_t old = 0; old < id; ++old) place(old, hash_of[old]);
    });
    ASSERT_EQ(table.size(), id + 1);
  }
  for (std::uint32_t id = 0; id < 5000; ++id)
    EXPECT_EQ(table.find(hash(id), [&](std::uint32_t candidate) { return candidate == id; }), id);
  EXPECT_EQ(table.find(hash(1), [](std::uint32_t candidate) { return candidate == 9999; }),
            std::nullopt);
}

// Past the size from which its arrays are mapped on their own, and through the growths there.
TEST(IdTable, LargeTablesFindWhatWasInserted) {
  IdTable table;
  const auto hash = [](std::uint32_t id) { return (std::uint64_t{id} + 1) * 0x9E3779B97F4A7C15ull; };
  constexpr std::uint32_t COUNT = 100000;
  for (std::uint32_t id = 0; id < COUNT; ++id)
    table.insert(id, hash(id), [&](const auto& place) {
      for (std::uint32_t old = 0; old < id; ++old) place(old, hash(old));
    });
  for (std::uint32_t id = 0; id < COUNT; ++id)
    ASSERT_EQ(table.find(hash(id), [&](std::uint32_t candidate) { return candidate == id; }), id);
  EXPECT_EQ(table.find(hash(COUNT), [](std::uint32_t candidate) { return candidate == COUNT; }), std::nullopt);
}

// Ids up to 2^24 - 2 share a word with their tag; the first id past that moves every id to
// places that hold any id, and each is found as before.
TEST(IdTable, IdsPastTwentyFourBitsAreFoundToo) {
  IdTable table;
  std::vector<std::uint32_t> ids;
  for (std::uint32_t id = 0; id < 3000; ++id) ids.push_back(id * 5000);  // up to 14,995,000
  ids.push_back((1u << 24) - 2);
  for (const std::uint32_t id : {(1u << 24) - 1, 1u << 24, 3'000'000'000u, UINT32_MAX - 1}) ids.push_back(id);
  for (std::uint32_t id = 0; id < 3000; ++id) ids.push_back(id * 5000 + 1);
  const auto hash = [](std::uint32_t id) { return (std::uint64_t{id} + 1) * 0x9E3779B97F4A7C15ull; };
  std::size_t before_wide = 0;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    if (ids[k] == (1u << 24) - 1) before_wide = table.bytes_held();
    table.insert(ids[k], hash(ids[k]), [&](const auto& place) {
      for (std::size_t old = 0; old < k; ++old) place(ids[old], hash(ids[old]));
    });
    ASSERT_EQ(table.size(), k + 1);
    ASSERT_EQ(table.find(hash(ids[k]), [&](std::uint32_t candidate) { return candidate == ids[k]; }), ids[k]);
  }
  EXPECT_GT(table.bytes_held(), before_wide);  // five bytes a place instead of four
  for (const std::uint32_t id : ids)
    ASSERT_EQ(table.find(hash(id), [&](std::uint32_t candidate) { return candidate == id; }), id) << id;
  EXPECT_EQ(table.find(hash(7), [](std::uint32_t candidate) { return candidate == 7; }), std::nullopt);
}

}  // namespace
}  // namespace pellam
