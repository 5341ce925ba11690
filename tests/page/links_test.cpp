// SPDX-License-Identifier: Apache-2.0
#include "links.h"

#include "url.h"
#include "xml.h"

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

// An anchor's attributes are read in one walk: the bytes it passes over, counted, stay within the
// attributes' length however many there are (a walk that went back over them would not).
TEST(ExtractLinks, ManyAttributesStayLinear) {
  for (const int count : {1000, 100000}) {
    std::string attributes = " ";
    for (int i = 0; i < count; ++i) attributes += "data-x=\"y\" class = z\t";
    attributes += "href=/end";
    EXPECT_EQ(extract_links("<a" + attributes + ">", PAGE), Links{"https://host.test/end"});
    std::size_t steps = 0;
    EXPECT_EQ(attribute_value_counted(attributes, "href", steps), "/end");
    EXPECT_LE(steps, attributes.size()) << count;
  }
}

}  // namespace
}  // namespace pellam
