// SPDX-License-Identifier: Apache-2.0
// The frontier's storage against plain twins: a vector of strings for the store and the arena,
// a deque for the id list, a linear search for the id table.
#include "address_store.h"

#include <deque>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pellam {
namespace {

using Kind = StoredAddress::Kind;

// What an entry stands for, as one text: its kind, host and rest.
std::string spelled(const StoredAddress& entry) {
  return std::to_string(static_cast<int>(entry.kind)) + " " + std::to_string(entry.host) + " " +
         std::string(entry.rest);
}

// Addresses as a crawl stores them: runs of one host, rests that share beginnings (a site's
// sections), some texts that do not split, and now and then a rest far longer than the others.
std::vector<StoredAddress> crawl_shaped(std::size_t count, std::vector<std::string>& rests) {
  std::mt19937 random(7);
  const std::vector<std::string> sections = {"/", "/news/", "/news/2026/", "/a?b=", "/x/y/z/"};
  std::vector<StoredAddress> entries;
  rests.reserve(count);
  std::uint32_t host = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (random() % 8 == 0) host = static_cast<std::uint32_t>(random() % 1000);
    std::string rest = sections[random() % sections.size()] + std::to_string(random() % 5000);
    if (random() % 50 == 0) rest.append(random() % 3000, 'q');
    const auto pick = random() % 10;
    const Kind kind = pick == 0 ? Kind::Text : pick < 4 ? Kind::Http : Kind::Https;
    if (kind == Kind::Text) rest = "http://user@H.test" + rest;
    rests.push_back(std::move(rest));
    entries.push_back({kind, kind == Kind::Text ? NO_ID : host, {}});
  }
  for (std::size_t i = 0; i < count; ++i) entries[i].rest = rests[i];
  return entries;
}

// Enough entries to fill several 1 MiB blocks, so that groups run on from one block into the
// next; read back in order, out of order and in whole, they are what was stored.
TEST(AddressStore, AgreesWithAListOfTexts) {
  std::vector<std::string> rests;
  const std::vector<StoredAddress> entries = crawl_shaped(150000, rests);
  AddressStore store;
  std::vector<std::string> twin;
  for (const StoredAddress& entry : entries) {
    ASSERT_EQ(store.add(entry), twin.size());
    twin.push_back(spelled(entry));
  }
  ASSERT_EQ(store.size(), twin.size());

  std::string buffer;
  std::mt19937 random(11);
  for (int i = 0; i < 200000; ++i) {
    const auto id = static_cast<std::uint32_t>(random() % twin.size());
    const StoredAddress entry = store.get(id, buffer);
    ASSERT_EQ(spelled(entry), twin[id]) << id;
    const StoredAddress head = store.head(id);
    EXPECT_EQ(head.kind, entry.kind);
    EXPECT_EQ(head.host, entry.host);
    EXPECT_TRUE(store.rest_is(id, rests[id])) << id;
    EXPECT_FALSE(store.rest_is(id, rests[id] + "x")) << id;
    if (!rests[id].empty()) {
      std::string other = rests[id];
      other[random() % other.size()] ^= 1;
      EXPECT_FALSE(store.rest_is(id, other)) << id;
    }
  }
  std::uint32_t next = 0;
  store.for_each([&](std::uint32_t id, const StoredAddress& entry) {
    ASSERT_EQ(id, next++);
    ASSERT_EQ(spelled(entry), twin[id]) << id;
  });
  EXPECT_EQ(next, twin.size());
}

TEST(TextArena, AgreesWithAListOfTexts) {
  TextArena arena;
  std::vector<std::pair<std::uint32_t, std::string>> twin;
  // Past one block, and one text longer than a block.
  for (int i = 0; twin.size() < 60000; ++i)
    twin.emplace_back(0, "host-" + std::to_string(i) + std::string(i % 40, 'h') + ".test");
  twin.emplace_back(0, std::string((1 << 20) + 5, 'L'));
  twin.emplace_back(0, "");
  for (auto& [location, text] : twin) location = arena.add(text);
  for (const auto& [location, text] : twin) ASSERT_EQ(arena.get(location), text);
}

TEST(IdList, AgreesWithADeque) {
  IdList list;
  std::deque<std::uint32_t> twin;
  std::mt19937 random(3);
  for (int i = 0; i < 100000; ++i) {
    if (twin.empty() || random() % 3 != 0) {
      // Near the last id mostly, both ways; now and then across the whole range.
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

}  // namespace
}  // namespace pellam
