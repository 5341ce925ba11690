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

// Enough entries to fill several blocks, so that groups run on from one block into the next,
// and to pass the point where the store learns its symbols (rests stored as they are before it,
// coded after, the first ones coded again); read back as they come, out of order and in whole,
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
    const auto id = static_cast<std::uint32_t>(twin.size() * 7919 % twin.size());
    ASSERT_EQ(spelled(store.get(id, read)), twin[id]) << id;
    ASSERT_TRUE(store.rest_is(id, rests[id])) << id;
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

// The two id lists against a deque: ids near the last one mostly, both ways, now and then
// across the whole range; runs of pushes that grow a list long and pops that empty it.
template <class List>
void agrees_with_a_deque() {
  List list;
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

TEST(IdList, AgreesWithADeque) { agrees_with_a_deque<IdList>(); }
TEST(IdQueue, AgreesWithADeque) { agrees_with_a_deque<IdQueue>(); }

// The plain twin of SymbolTable::encode: at each place, every symbol is tried and the longest
// that matches is taken; a byte no symbol begins is escaped.
std::string plain_encode(const SymbolTable& table, std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t best = SymbolTable::ESCAPE, length = 0;
    for (std::size_t code = 0; code < table.size(); ++code) {
      const std::string_view symbol = table.symbol(static_cast<unsigned char>(code));
      if (symbol.size() > length && text.substr(i).starts_with(symbol)) {
        best = code;
        length = symbol.size();
      }
    }
    out.push_back(static_cast<char>(best));
    if (best == SymbolTable::ESCAPE) out.push_back(text[i++]);
    else i += length;
  }
  return out;
}

// A table trained on crawl-shaped rests codes texts as the plain twin does, and every code stands
// for its text alone: crawl-shaped rests, random bytes (the escape byte among them), the empty
// text and texts of one to nine bytes.
TEST(SymbolTable, AgreesWithThePlainTwin) {
  std::vector<std::string> rests;
  crawl_shaped(3000, rests);
  const std::vector<std::string_view> sample(rests.begin(), rests.end());
  const SymbolTable table = SymbolTable::train(sample);
  ASSERT_GT(table.size(), 100u);
  ASSERT_LE(table.size(), 255u);
  for (std::size_t code = 0; code < table.size(); ++code) {
    const std::size_t length = table.symbol(static_cast<unsigned char>(code)).size();
    EXPECT_TRUE(length >= 1 && length <= SymbolTable::MAX_SYMBOL) << code;
  }
  std::vector<std::string> texts = rests;
  std::mt19937 random(5);
  for (int i = 0; i < 3000; ++i) {
    std::string bytes(random() % 40, '\0');
    for (char& c : bytes) c = static_cast<char>(random() % 4 == 0 ? 0xFF : random());
    texts.push_back(bytes);
  }
  texts.push_back("");
  for (std::size_t n = 1; n <= 9; ++n) texts.push_back(rests[n].substr(0, n));
  std::size_t raw = 0, coded = 0;
  for (const std::string& text : texts) {
    std::string code;
    table.encode(text, code);
    ASSERT_EQ(code, plain_encode(table, text)) << text;
    std::string back;
    table.decode(code, back);
    ASSERT_EQ(back, text);
    EXPECT_TRUE(table.stands_for(code, text));
    EXPECT_FALSE(table.stands_for(code, text + "x"));
    if (!text.empty()) {
      EXPECT_FALSE(table.stands_for(code, text.substr(0, text.size() - 1)));
      std::string other = text;
      other[random() % other.size()] ^= 1;
      EXPECT_FALSE(table.stands_for(code, other));
    }
    if (&text - texts.data() < static_cast<std::ptrdiff_t>(rests.size())) {
      raw += text.size();
      coded += code.size();
    }
  }
  EXPECT_LT(coded * 2, raw);  // the rests it was trained on code to less than half
  // Training is the same from run to run.
  const SymbolTable again = SymbolTable::train(sample);
  for (std::size_t code = 0; code < table.size(); ++code)
    EXPECT_EQ(again.symbol(static_cast<unsigned char>(code)), table.symbol(static_cast<unsigned char>(code)));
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

}  // namespace
}  // namespace pellam
