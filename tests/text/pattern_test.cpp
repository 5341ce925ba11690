// SPDX-License-Identifier: Apache-2.0
#include "pattern.h"

#include <string>

#include <gtest/gtest.h>

namespace pellam {
namespace {

// "*" stands for any run, each piece is placed at its first occurrence and never tried again, and
// an anchored pattern's last piece ends the text unless the pattern ends with "*".
TEST(WildcardMatches, Cases) {
  struct Case {
    std::string_view pattern, text;
    bool anchored, matches;
  };
  const Case cases[] = {
      {"/a", "/a/b", false, true},       {"/a", "/a/b", true, false},
      {"/a", "/b/a", false, false},      {"*/a", "/b/a", true, true},
      {"/*.pdf", "/x/y.pdf", true, true}, {"/*.pdf", "/x/y.pdf?z", true, false},
      {"/*.pdf", "/a.pdf/b.pdf", true, false},  // the first ".pdf" is placed, and stays
      {"/a*", "/ab", true, true},        {"", "", true, true},
      {"", "/x", false, true},           {"", "/x", true, false},
      {"**", "x", true, true},           {"a*b*c", "aXbYc", true, true},
      {"a*b*c", "aXcYb", false, false},  {"A", "a", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + std::string(c.text) + (c.anchored ? " anchored" : ""));
    EXPECT_EQ(wildcard_matches(c.pattern, c.text, c.anchored), c.matches);
  }
}

}  // namespace
}  // namespace pellam
