// SPDX-License-Identifier: Apache-2.0
#include "links.h"
#include "resolve.h"
#include "scope.h"

#include "url.h"

#include <gtest/gtest.h>

namespace pellam {
namespace {

using Links = std::vector<std::string>;
constexpr std::string_view PAGE = "https://host.test/dir/page?x=1";

TEST(ExtractLinks, BrokenInput) {
  EXPECT_EQ(extract_links("", PAGE), Links{});
  EXPECT_EQ(extract_links("<", PAGE), Links{});
  EXPECT_EQ(extract_links("<a", PAGE), Links{});
  EXPECT_EQ(extract_links("<a href=/x", PAGE), Links{});
  EXPECT_EQ(extract_links("<a href=/1><a href=/2", PAGE), Links{"https://host.test/1"});
  EXPECT_EQ(extract_links("<a href='/open>", PAGE), Links{"https://host.test/open"});
}

// An address too long for servers to accept is dropped like a malformed one; the limit counts
// the normal form, so a long fragment that normalising drops does not count.
TEST(ExtractLinks, LinksLongerThanTheLimitAreDropped) {
  // With "https://host.test" before it, exactly the limit.
  const std::string at_limit = std::string("/").append(MAX_LINK_LENGTH - 18, 'b');
  const std::string markup = std::string("<a href=/a><a href=/")
                                 .append(100000, 'x')
                                 .append("><a href=" + at_limit + "><a href=" + at_limit + "c><a href=/d#")
                                 .append(100000, 'f')
                                 .append(">");
  const Links links = extract_links(markup, PAGE);
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0], "https://host.test/a");
  EXPECT_EQ(links[1].size(), MAX_LINK_LENGTH);
  EXPECT_EQ(links[2], "https://host.test/d");
}

TEST(ExtractLinks, Targets) {
  const std::pair<const char*, Links> cases[] = {
      {"<A HREF=/a>", {"https://host.test/a"}},
      {"<a href=sub/p>", {"https://host.test/dir/sub/p"}},
      {"<a href=../up>", {"https://host.test/up"}},
      {"<a href=?y=2>", {"https://host.test/dir/page?y=2"}},
      {"<a href=//other.test/p>", {"https://other.test/p"}},
      {"<a href=#top><a href=''><a href=\"\" href=/no>", {}},
      {"<a href=/a&amp;b>", {"https://host.test/a&b"}},
      {"<a href=mailto:someone><a href=javascript:void(0)><a href=ftp://host.test/x>", {}},
      {"<a href=HTTP://Other.Test:80/>", {"http://other.test/"}},
      {"<a title=\"x\" href=\"/t\">", {"https://host.test/t"}},
      {"<a title=\"x\"href=\"/t\">", {"https://host.test/t"}},
      {"<a href=/1 href=/2>", {"https://host.test/1"}},
      {"<abbr href=/x><area href=/x><aside href=/x><a/ href=/x><a\fhref=/x>", {}},
      {"<!-- <a href=/c> -->", {"https://host.test/c"}},
      {"<a><b href=/x>", {}},
      {"<a href=/same><a href=/same>", {"https://host.test/same", "https://host.test/same"}},
      {"<a href=:a:b>", {"https://host.test/dir/:a:b"}},
      {"<a href=\" /a b \">", {"https://host.test/a b"}},
      {"<a\nclass=x\thref = '/q'>", {"https://host.test/q"}},
      {"<a data-href=/no href=/yes>", {"https://host.test/yes"}},
  };
  for (const auto& [markup, links] : cases) {
    SCOPED_TRACE(markup);
    EXPECT_EQ(extract_links(markup, PAGE), links);
  }
}

// A target from the root of the page's host is the normal form of the joined address, whatever
// the page's address looks like.
TEST(ExtractLinks, RootTargetsOnAnyPageAddress) {
  const std::pair<const char*, Links> cases[] = {
      {"https://host.test/dir/p", {"https://host.test/a/c?q", "https://host.test/x"}},
      {"https://Host.TEST./dir/p", {"https://host.test/a/c?q", "https://host.test/x"}},
      {"http://h.test:80/dir/p", {"http://h.test/a/c?q", "http://h.test/x"}},
      {"http://h.test:8080/p", {"http://h.test:8080/a/c?q", "http://h.test:8080/x"}},
      {"http://user@h.test/p", {"http://h.test/a/c?q", "http://h.test/x"}},
      {"ftp://h.test/p", {}},
  };
  for (const auto& [page, links] : cases) {
    SCOPED_TRACE(page);
    EXPECT_EQ(extract_links("<a href=/a/./b/../c?q#f><a href='/x?#'>", page), links);
  }
}

// One list filled page after page holds each page's links alone, as the list of strings does;
// a link dropped for its length leaves nothing of itself behind. Every link's host key is the
// one its split gives.
TEST(ExtractLinks, OneListFilledAgainAndAgain) {
  const std::string too_long = std::string("/").append(MAX_LINK_LENGTH, 'x');
  const std::string markups[] = {
      "<a href=/a><a href=//other.test:8080/b><a href=" + too_long + "><a href=c?d>",
      "",
      "<a href=" + too_long + "><a href=HTTP://X.Test:80?q><a href=mailto:no>",
      "<a href=https://[::1]:8443/v6><a href=http://h.test:443/>",
  };
  PageLinks list;
  for (const auto& markup : markups) {
    SCOPED_TRACE(markup.substr(0, 60));
    extract_links(markup, PAGE, list);
    const Links links = extract_links(markup, PAGE);
    ASSERT_EQ(Links(list.begin(), list.end()), links);
    for (std::size_t k = 0; k < list.size(); ++k) {
      const NormalView link = list.at(k);
      const UrlParts parts = *split_url(link.text);
      EXPECT_EQ(link.host(), parts.host);
      EXPECT_EQ(link.rest(), parts.rest);
    }
  }
}

TEST(ExtractLinks, AnchorsAtEveryOffset) {
  // Anchors are searched for in blocks: one must be found wherever it falls, block edges included.
  for (std::size_t offset = 0; offset < 40; ++offset) {
    SCOPED_TRACE(offset);
    const std::string pad(offset, '<');
    EXPECT_EQ(extract_links(pad + "<A href=/t>", PAGE), Links{"https://host.test/t"});
    EXPECT_EQ(extract_links(pad + "<a\thref='/u' >" + pad + "<a href=/v>", PAGE),
              (Links{"https://host.test/u", "https://host.test/v"}));
    EXPECT_EQ(extract_links(pad + "<ab href=/no>" + std::string(offset, 'a'), PAGE), Links{});
  }
}

TEST(ExtractLinks, ManyAttributesStayLinear) {
  std::string markup = "<a ";
  for (int i = 0; i < 100000; ++i) markup += "data-x=\"y\" ";
  markup += "href=/end>";
  EXPECT_EQ(extract_links(markup, PAGE), Links{"https://host.test/end"});
}

// Patterns: trimmed, lower-cased, "*." admits the bare name, pieces at first occurrence.
// A redirect's Location is resolved as a link's target is, and written in normal form with its
// parts, after what the text held: nothing for what has no normal form. A host and port are kept
// as written, so the address check sees what a page would have linked to.
TEST(AppendResolved, AsALinksTarget) {
  struct Case {
    std::string_view reference, base;
    std::optional<std::string_view> target;
  };
  const Case cases[] = {
      {"/p", "http://h.test/a/b", "http://h.test/p"},
      {"c?x#f", "http://h.test/a/b", "http://h.test/a/c?x"},
      {"../up", "http://h.test/a/b/c", "http://h.test/a/up"},
      {"//Other.TEST/", "https://h.test/", "https://other.test/"},
      {" HTTP://u:pw@t.test:0080/x ", "https://h.test/", "http://t.test:0080/x"},
      {"http://0x7f.1:8080/", "http://h.test/", "http://0x7f.1:8080/"},
      {"/p", "http://[::1]:8080/q", "http://[::1]:8080/p"},
      {"&amp;x", "http://h.test/", "http://h.test/&amp;x"},  // taken as it stands
      {"#top", "http://h.test/", std::nullopt},
      {"", "http://h.test/", std::nullopt},
      {"file:///etc/passwd", "http://h.test/", std::nullopt},
      {"mailto:a@h.test", "http://h.test/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    std::string out = "before";
    const auto spans = append_resolved(out, c.reference, c.base);
    if (!c.target) {
      EXPECT_EQ(spans, std::nullopt);
      EXPECT_EQ(out, "before");
      continue;
    }
    ASSERT_TRUE(spans);
    EXPECT_EQ(out, "before" + std::string(*c.target));
    const NormalView view{std::string_view(out).substr(6), *spans};
    EXPECT_EQ(view.host(), split_url(*c.target)->host);
    EXPECT_EQ(view.rest(), split_url(*c.target)->rest);
  }
}

TEST(PatternMatches, Cases) {
  struct Case {
    const char* pattern;
    const char* host;
    bool matches;
  };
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
  EXPECT_TRUE(pattern_matches(std::string(10000, '*'), "x.test"));
}

TEST(ScopeRules, DenyFirstThenAllow) {
  EXPECT_TRUE((ScopeRules{{}, {}}).admits_host("any.test"));
  const ScopeRules site{{"Site.Test"}, {}};
  EXPECT_TRUE(site.admits_host("site.test"));
  EXPECT_TRUE(site.admits_host("site.test:8080"));
  EXPECT_FALSE(site.admits_host("sub.site.test"));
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
  EXPECT_FALSE((ScopeRules{{"[:"}, {}}).admits_host("[::1]"));
}

}  // namespace
}  // namespace pellam
