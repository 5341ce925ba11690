// SPDX-License-Identifier: Apache-2.0
// The run's table of hosts.
#include "host_table.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pellam {
namespace {

// Ids are dense and given in order; every key is found again by its text, its id gives it back,
// and that holds past the point where the keys are kept coded and the index has grown many times.
TEST(HostTable, GivesDenseIdsThatFindTheirKeysAgain) {
  HostTable hosts;
  std::vector<std::string> keys;
  for (int i = 0; i < 5000; ++i)
    keys.push_back(i % 3 == 0 ? "www.site" + std::to_string(i) + ".example.org" : "[::" + std::to_string(i) + "]:8080");
  for (std::uint32_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(hosts.find(keys[i]), std::nullopt);
    ASSERT_EQ(hosts.id_of(keys[i]), i);
    ASSERT_EQ(hosts.id_of(keys[i]), i);  // kept once
  }
  EXPECT_EQ(hosts.size(), keys.size());
  std::string buffer;
  for (std::uint32_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(hosts.find(keys[i]), i);
    EXPECT_EQ(hosts.key(i, buffer), keys[i]);
    EXPECT_TRUE(hosts.is(i, keys[i]));
    EXPECT_FALSE(hosts.is(i, keys[i] + "x"));
  }
  EXPECT_EQ(hosts.find("other.example.org"), std::nullopt);
}

// A table whose keys fill its blocks keeps no more, and says so; what it kept stays.
TEST(HostTable, RefusesAKeyWhenNoBlockIsLeft) {
  HostTable hosts(1);
  const std::string long_key(40000, 'h');
  ASSERT_EQ(hosts.id_of(long_key), 0u);
  EXPECT_EQ(hosts.id_of(long_key + "2"), std::nullopt);
  EXPECT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts.find(long_key), 0u);
}

}  // namespace
}  // namespace pellam
