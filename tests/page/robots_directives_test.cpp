// SPDX-License-Identifier: Apache-2.0
#include "robots_directives.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "page_printers.h"

namespace pellam {
namespace {

// Tables of word lists and header lines go through add_directives and header_directives, and the
// resulting pair of flags is compared: noindex sets the first, nofollow the second, none both.
// Words count only when whole, in either case. add_directives writes into the object it is given,
// so each row starts from a new one.
TEST(AddDirectives, WordsOfAList) {
  struct Case {
    std::string_view list;
    RobotsDirectives robots;
  };
  const Case cases[] = {
      {"noindex", {true, false}},
      {" NoIndex , max-snippet:20", {true, false}},
      {"NOFOLLOW", {false, true}},
      {"none", {true, true}},
      {"index, follow, all", {false, false}},
      {"noindex,nofollow", {true, true}},
      {"noindexer, nofollowing, no index", {false, false}},
      {"", {false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    RobotsDirectives robots;
    add_directives(c.list, robots);
    EXPECT_EQ(robots, c.robots);
  }
}

TEST(HeaderDirectives, SpeakToEveryCrawlerOrToOne) {
  struct Case {
    std::vector<std::string> lines;
    RobotsDirectives robots;
  };
  // A leading crawler name limits its own line only: "otherbot: noindex" followed by "nofollow"
  // gives {false, true}, since the second line speaks to everyone.
  const Case cases[] = {
      {{"noindex"}, {true, false}},
      {{"NoFollow"}, {false, true}},
      {{"none"}, {true, true}},
      {{"pellamtest: noindex"}, {true, false}},
      {{"PellamTest:nofollow, noarchive"}, {false, true}},
      {{"otherbot: noindex, nofollow"}, {false, false}},
      {{"otherbot: noindex", "nofollow"}, {false, true}},
      {{"noindex", "pellamtest: nofollow"}, {true, true}},
      {{"unavailable_after: 25 Jun 2010 15:00:00 PST"}, {false, false}},
      {{"noarchive, max-snippet: 20"}, {false, false}},
      {{}, {false, false}},
  };
  for (const auto& c : cases) {
    // front() on an empty vector is undefined, hence the check.
    SCOPED_TRACE(c.lines.empty() ? "" : c.lines.front());
    EXPECT_EQ(header_directives(c.lines, "pellamtest"), c.robots);
  }
}

}  // namespace
}  // namespace pellam
