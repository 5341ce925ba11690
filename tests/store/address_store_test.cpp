// SPDX-License-Identifier: Apache-2.0
// The address store against a list of texts.
#include "address_store.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crawl_shaped.h"

namespace pellam {
namespace {

using Kind = StoredAddress::Kind;
using support::crawl_shaped;

// What an entry stands for, as one text: its kind, host and rest.
std::string spelled(const StoredAddress& entry) {
  return std::to_string(static_cast<int>(entry.kind)) + " " + std::to_string(entry.host) + " " +
         std::string(entry.rest);
}

// Enough entries to fill several blocks, so that groups run on from one block into the next,
// and to pass the point where the store learns its symbols (rests stored as they are before it,
// coded after); read back as they come, out of order and in whole,
// they are what was stored.
TEST(AddressStore, AgreesWithAListOfTexts) {
  std::vector<std::string> rests;
  const std::vector<StoredAddress> entries = crawl_shaped(150000, rests);
  AddressStore store;
  std::vector<std::string> twin;
  std::string read;
  for (const StoredAddress& entry : entries) {
    ASSERT_EQ(store.add(entry), twin.size());
    twin.push_back(spelled(entry));
    // The entry just added, and one spread over those before it, read back at once: the entries
    // of a group that is not whole yet, and those kept before the store learned its symbols.
    const auto last = static_cast<std::uint32_t>(twin.size() - 1);
    for (const std::uint32_t id : {last, static_cast<std::uint32_t>(std::uint64_t{last} * 7919 % twin.size())}) {
      ASSERT_EQ(spelled(store.get(id, read)), twin[id]) << id;
      ASSERT_TRUE(store.rest_is(id, rests[id])) << id;
    }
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

}  // namespace
}  // namespace pellam
