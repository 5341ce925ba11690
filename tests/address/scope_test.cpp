// SPDX-License-Identifier: Apache-2.0
#include "scope.h"

#include <string>

#include <gtest/gtest.h>

namespace pellam {
namespace {

// Patterns: trimmed, lower-cased, "*." admits the bare name, pieces at first occurrence.
TEST(PatternMatches, Cases) {
  struct Case {
    const char* pattern;
    const char* host;
    bool matches;
  };
  // Pieces between stars are taken at their first occurrence, with no second try. For "a*b" on
  // "abxb", the "b" is found at index 1 and "xb" is left over, so there is no match; "*.test"
  // fails on "a.test.b.test" the same way. A "?" is an ordinary character, and a blank pattern
  // trims to the empty one, which matches just the empty host.
  const Case cases[] = {
      {" Site.Test ", "site.test", true},    {"site.test", "sub.site.test", false},
      {"*.site.test", "site.test", true},    {"*.site.test", "a.b.site.test", true},
      {"*.site.test", "badsite.test", false}, {"*.site.test", "site.test.evil.test", false},
      {"site.*", "site.co.test", true},      {"*", "anything.test", true},
      {"*.test", "a.test.b.test", false},    {"*.b.test", "a.test.b.test", true},
      {"a*b", "ab", true},                   {"a*b", "axxb", true},
      {"a*b", "abxb", false},                {"site.test:8080", "site.test", false},
      {"", "", true},                        {"  ", "x", false},
      {"**", "x", true},                     {"s?te.test", "site.test", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.host);
    EXPECT_EQ(pattern_matches(c.pattern, c.host), c.matches);
  }
  // A star may stand for nothing, so the whole run matches; its length would expose recursion or
  // work that grows steeply with the number of stars.
  EXPECT_TRUE(pattern_matches(std::string(10000, '*'), "x.test"));
}

TEST(ScopeRules, DenyFirstThenAllow) {
  // An empty allow list admits any host that is not denied.
  EXPECT_TRUE((ScopeRules{{}, {}}).admits_host("any.test"));
  const ScopeRules site{{"Site.Test"}, {}};
  EXPECT_TRUE(site.admits_host("site.test"));
  // admits_host drops the port before matching; pattern_matches does not, as its "site.test:8080"
  // case shows.
  EXPECT_TRUE(site.admits_host("site.test:8080"));
  EXPECT_FALSE(site.admits_host("sub.site.test"));
  // The private host fits both lists, and the deny list wins.
  const ScopeRules both{{"*.site.test"}, {"private.site.test"}};
  EXPECT_FALSE(both.admits_host("private.site.test"));
  EXPECT_TRUE(both.admits_host("sub.site.test"));
  const ScopeRules deny_only{{}, {"*.site.test"}};
  EXPECT_FALSE(deny_only.admits_host("site.test"));
  EXPECT_FALSE(deny_only.admits_host("sub.site.test:99"));
  EXPECT_TRUE(deny_only.admits_host("other.test"));
  // An IPv6 address keeps its brackets whole, with a port or without.
  const ScopeRules no_v6{{}, {"[::1]"}};
  EXPECT_FALSE(no_v6.admits_host("[::1]"));
  EXPECT_FALSE(no_v6.admits_host("[::1]:8080"));
  EXPECT_TRUE(no_v6.admits_host("[::2]"));
  const ScopeRules only_v6{{"[::1]"}, {}};
  EXPECT_TRUE(only_v6.admits_host("[::1]"));
  EXPECT_TRUE(only_v6.admits_host("[::1]:8080"));
  // Cutting "[::1]" at its last colon would leave "[:", so this pattern would match if the address
  // were mistaken for a name with a port.
  EXPECT_FALSE((ScopeRules{{"[:"}, {}}).admits_host("[::1]"));
}

}  // namespace
}  // namespace pellam
