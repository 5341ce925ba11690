// SPDX-License-Identifier: Apache-2.0
// Robots rules as text: the groups a file addresses to the crawler, crawl delays, patterns and
// verdicts, all from tables; no server needed.
#include "robots.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace pellam {
namespace {

using namespace std::chrono_literals;

TEST(ParseRobots, GroupsAndChoice) {
  const std::string text =
      "Disallow: /before-any-group\n"
      "User-agent: *\n"
      "Disallow: /\n"
      "\n"
      "User-agent: other\n"
      "User-AGENT: PellamTest\n"
      "Disallow: /a # old note\r\n"
      "Crawl-delay: 3\n"
      "Sitemap: https://x.test/s.xml\n"
      "user-agent: pellamtest/1.0\n"
      "Disallow: /versioned\n"
      "USER-AGENT: pellamtest\n"
      "Allow: \n"
      "Disallow:\n"
      "Crawl-delay: 10\n"
      "Crawl-delay: 7.5\n";
  const RobotsRules rules = parse_robots(text, "pellamtest");
  EXPECT_EQ(rules.rules, (std::vector<RobotsRule>{{false, "/a"}, {true, ""}}));
  EXPECT_EQ(rules.crawl_delay, 7500ms);
  const RobotsRules star = parse_robots(text, "nobody");
  EXPECT_EQ(star.rules, (std::vector<RobotsRule>{{false, "/"}}));
  EXPECT_EQ(star.crawl_delay, 0ns);
}

TEST(ParseRobots, CrawlDelayValues) {
  const std::pair<const char*, std::chrono::nanoseconds> cases[] = {
      {"10", 10s},     {"0.5", 500ms},  {"500", 120s}, {"-3", 0s},   {"inf", 120s},
      {"Infinity", 120s}, {".5", 500ms}, {"5.", 5s},    {"1e1", 10s}, {"x", 0s},
      {".", 0s},       {"1e", 0s},      {"nan", 0s},   {"1 s", 0s},
  };
  for (const auto& [value, delay] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(parse_robots(fmt::format("User-agent: *\nCrawl-delay: {}\n", value), "bot").crawl_delay,
              delay);
  }
}

TEST(ParseRobots, ByteOrderMarkIsNotWhiteSpace) {
  EXPECT_TRUE(parse_robots("\xEF\xBB\xBFUser-agent: *\nDisallow: /\n", "bot").rules.empty());
}

TEST(RuleMatches, Cases) {
  struct Case {
    const char* pattern;
    const char* rest;
    bool matches;
  };
  const Case cases[] = {
      {"/a", "/a/b", true},           {"/a$", "/a", true},          {"/a$", "/ab", false},
      {"/a*$", "/ab", true},          {"/*.pdf$", "/x/y.pdf", true}, {"/*.pdf$", "/x/y.pdf?z", false},
      {"*.pdf$", "/x/y.pdf", true},   {"/*.pdf$", "/a.pdf/b.pdf", false},
      {"", "/anything", true},        {"/A", "/a", false},          {"/a$b", "/a$b", true},
      {"/p?q=*", "/p?q=1", true},     {"/%7e", "/~", false},        {"/a$$", "/a", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.rest);
    EXPECT_EQ(rule_matches(c.pattern, c.rest), c.matches);
  }
  EXPECT_TRUE(rule_matches(std::string(10000, '*') + "z", std::string(100000, 'a') + "z"));
}

TEST(ParseRobots, TextThatIsNotUtf8MeansNoRules) {
  const RobotsRules rules = parse_robots("User-agent: *\nCrawl-delay: 5\nDisallow: /\xff\n", "bot");
  EXPECT_TRUE(rules.rules.empty());
  EXPECT_EQ(rules.crawl_delay, 0ns);
}

TEST(RobotsAllow, LongestMatchDecidesAndAllowWinsTies) {
  const std::vector<RobotsRule> rules = {
      {true, "/a"}, {false, "/a"}, {false, "/b/c"}, {true, "/b"}, {false, "/*.pdf$"}, {true, ""}};
  const std::pair<const char*, bool> cases[] = {
      {"/a/b", true},     // equal lengths: allow wins
      {"/b/c/d", false},  // the longer disallow
      {"/b/x", true},     {"/x/y.pdf", false}, {"/x/y.pdf?z", true},
      {"/other", true},   // only the empty allow matches
  };
  for (const auto& [rest, allowed] : cases) {
    SCOPED_TRACE(rest);
    EXPECT_EQ(robots_allow(rules, rest), allowed);
  }
  EXPECT_TRUE(robots_allow({}, "/anything"));
  EXPECT_FALSE(robots_allow({{false, "/"}, {true, ""}}, "/x"));
}

}  // namespace
}  // namespace pellam
