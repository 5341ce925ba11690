// SPDX-License-Identifier: Apache-2.0
#include "keyed_hash.h"

#include <string>

#include <gtest/gtest.h>

namespace pellam {
namespace {

KeyedHash::Key counting_key() {
  KeyedHash::Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i);
  return key;
}

// SipHash-2-4 as its authors' reference vectors give it: key 00..0f, message 00..0e.
TEST(KeyedHash, IsSipHash24) {
  std::string message;
  for (char c = 0; c < 15; ++c) message += c;
  EXPECT_EQ(KeyedHash(counting_key())(message), 0xa129ca6149be45e5ull);
  EXPECT_EQ(KeyedHash(counting_key())(""), 0x726fdb47dd0e0e31ull);
}

// One key gives one hash of a text; another key, another; a process draws its own.
TEST(KeyedHash, TheKeyDecides) {
  const KeyedHash a(counting_key());
  KeyedHash::Key other = counting_key();
  other[0] ^= 1;
  EXPECT_EQ(a("https://h.test/"), KeyedHash(counting_key())("https://h.test/"));
  EXPECT_NE(a("https://h.test/"), KeyedHash(other)("https://h.test/"));
  EXPECT_NE(KeyedHash::random()("https://h.test/"), KeyedHash::random()("https://h.test/"));
}

}  // namespace
}  // namespace pellam
