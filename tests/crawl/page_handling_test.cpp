// SPDX-License-Identifier: Apache-2.0
#include "page_handling.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fake_clock.h"
#include "host_pipe.h"
#include "run_state.h"

namespace pellam {
namespace {

using support::HostPipe;
using support::make_state;
using support::outcome;
using support::PAGE;
using support::words;

using namespace std::chrono_literals;

TEST(HandlePage, TwoHundredCharactersMakeADocument) {
  support::FakeClock clock;
  HostPipe host;
  auto state = make_state(clock);
  EXPECT_EQ(outcome(handle_page(state, PAGE, "<p>" + words(200) + "</p>", host.channel())), "done");
  EXPECT_EQ(host.take(), fmt::format("{{\"t\":\"doc\",\"address\":\"{0}\",\"text\":\"{1}\",\"url\":\"{0}\"}}\n",
                                     PAGE, words(200)));
  EXPECT_EQ(outcome(handle_page(state, PAGE, "<p>" + words(199) + "</p>", host.channel())),
            "199 characters of text");
  EXPECT_EQ(outcome(handle_page(state, PAGE, "<script>" + words(500) + "</script><nav>x</nav>", host.channel())),
            "0 characters of text");
  // Characters, not bytes: the title's "T", a line break and 198 three-byte letters are enough.
  EXPECT_EQ(outcome(handle_page(state, PAGE, "<title> T </title><p>" + words(197, "\u20ac") + "</p>", host.channel())),
            "199 characters of text");
  EXPECT_EQ(outcome(handle_page(state, PAGE, "<title> T </title><p>" + words(198, "\u20ac") + "</p>", host.channel())),
            "done");
  EXPECT_TRUE(host.take().find("\"title\":\"T\",\"url\"") != std::string::npos);
  EXPECT_EQ(outcome(handle_page(state, PAGE, "", host.channel())), "0 characters of text");
  EXPECT_EQ(host.take(), "");
}

TEST(HandlePage, LinksReachTheFrontierFirst) {
  support::FakeClock clock;
  HostPipe host;
  auto state = make_state(clock, ScopeRules{{"*.site.test"}, {"private.site.test"}});
  const std::string body =
      "<a href=/a><a href=http://private.site.test/x><a href=http://other.test/><a href=/a>"
      "<a href=http://site.test:8080/p><a href=page>";
  EXPECT_EQ(outcome(handle_page(state, PAGE, body, host.channel())), "0 characters of text");
  EXPECT_EQ(state.frontier.waiting(), 3u);  // /a once, the port link, and the page itself
  std::vector<std::string> queued;
  while (auto due = state.frontier.next_due([](std::uint32_t) { return std::nullopt; }))
    queued.push_back(due->address);
  std::sort(queued.begin(), queued.end());
  EXPECT_EQ(queued, (std::vector<std::string>{"http://site.test/a", "http://site.test/page",
                                              "http://site.test:8080/p"}));
}

// The links a page gives the frontier, in the order they come out: `markup` handled at `address`
// with `robots_tags`; and the outcome.
std::pair<std::vector<std::string>, std::string> handled(std::string_view address, const std::string& markup,
                                                         std::vector<std::string> robots_tags = {}) {
  support::FakeClock clock;
  HostPipe host;
  auto state = make_state(clock);
  const std::string result = outcome(handle_page(state, address, markup, host.channel(), robots_tags));
  std::vector<std::string> queued;
  while (auto due = state.frontier.next_due([](std::uint32_t) { return std::nullopt; })) queued.push_back(due->address);
  std::sort(queued.begin(), queued.end());
  return {queued, result};
}

// A page's links resolve against its first base element's href, itself resolved against the
// page's address; one that is no http or https address leaves the page's address the base.
TEST(HandlePage, LinksResolveAgainstTheBaseElement) {
  using Links = std::vector<std::string>;
  const std::string_view page = "http://site.test/b/page.html";
  struct Case {
    std::string head;
    Links links;  // of "<a href=x.html><a href=/root><a href=?q>"
  };
  const Case cases[] = {
      {"", {"http://site.test/b/page.html?q", "http://site.test/b/x.html", "http://site.test/root"}},
      {"<base href=/sub/>", {"http://site.test/root", "http://site.test/sub/?q", "http://site.test/sub/x.html"}},
      {"<base href=../up/deeper>", {"http://site.test/root", "http://site.test/up/deeper?q", "http://site.test/up/x.html"}},
      {"<base href=https://cdn.test/a/>", {"https://cdn.test/a/?q", "https://cdn.test/a/x.html", "https://cdn.test/root"}},
      {"<base href=//other.test/o/>", {"http://other.test/o/?q", "http://other.test/o/x.html", "http://other.test/root"}},
      {"<base href=javascript:void(0)>", {"http://site.test/b/page.html?q", "http://site.test/b/x.html", "http://site.test/root"}},
      {"<base href=/first/><base href=/second/>", {"http://site.test/first/?q", "http://site.test/first/x.html", "http://site.test/root"}},
      {"<!--<base href=/commented/>-->", {"http://site.test/b/page.html?q", "http://site.test/b/x.html", "http://site.test/root"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    EXPECT_EQ(handled(page, c.head + "<a href=x.html><a href=/root><a href=?q>").first, c.links);
  }
}

// noindex (or none) makes a skip and no document; nofollow (or none) keeps every link from the
// frontier; noindex alone still follows the links. From the markup or the header alike.
TEST(HandlePage, RobotsDirectivesOfTheMarkupAndTheHeader) {
  using Links = std::vector<std::string>;
  const std::string text = "<p>" + words(300) + "</p><a href=/a>";
  const std::string not_indexed = std::string(PAGE) + ": the page asks not to be indexed";
  struct Case {
    std::string markup;
    std::vector<std::string> header;
    Links links;
    std::string outcome;
  };
  const Links a{"http://site.test/a"};
  const Case cases[] = {
      {text, {}, a, "done"},
      {"<meta name=robots content=noindex>" + text, {}, a, not_indexed},
      {"<meta name=ROBOTS content=NOFOLLOW>" + text, {}, {}, "done"},
      {"<meta name=robots content=none>" + text, {}, {}, not_indexed},
      {"<meta name=otherbot content=none>" + text, {}, a, "done"},
      {text, {"noindex"}, a, not_indexed},
      {text, {"pellamtest: nofollow"}, {}, "done"},
      {text, {"otherbot: none"}, a, "done"},
      {"<meta name=robots content=nofollow>" + text, {"noindex"}, {}, not_indexed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.markup.substr(0, 40) + (c.header.empty() ? "" : " / " + c.header.front()));
    EXPECT_EQ(handled(PAGE, c.markup, c.header), std::pair(c.links, c.outcome));
  }
}

TEST(HandlePage, AHundredThousandLinks) {
  support::FakeClock clock;
  HostPipe host;
  auto state = make_state(clock);
  std::string body = "<p>" + words(300) + "</p>";
  for (int i = 0; i < 100000; ++i) body += fmt::format("<a href=/p{}>", i);
  EXPECT_EQ(outcome(handle_page(state, PAGE, body, host.channel())), "done");
  EXPECT_EQ(state.frontier.waiting(), HOST_QUEUE_LIMIT);
  EXPECT_EQ(state.frontier.dropped(), 100000 - HOST_QUEUE_LIMIT);
}

// A link a page repeats, right after itself or further on, is refused, and counted, as often as
// it stands when the frontier is full for it; a repeat of one it took or had seen changes nothing.
TEST(HandlePage, RepeatedLinksAreCountedAsOften) {
  support::FakeClock clock;
  HostPipe host;
  auto state = make_state(clock);
  std::string body = "<a href=/p0><a href=/p0>";
  for (std::size_t i = 1; i < HOST_QUEUE_LIMIT; ++i) body += fmt::format("<a href=/p{}>", i);
  body += "<a href=/over><a href=/over><a href=/p5><a href=/p5><a href=/over>";
  (void)handle_page(state, PAGE, body, host.channel());
  EXPECT_EQ(state.frontier.waiting(), HOST_QUEUE_LIMIT);
  EXPECT_EQ(state.frontier.dropped(), 3u);
}

TEST(HandlePage, AFailedDocumentWriteBecomesTheReason) {
  support::FakeClock clock;
  HostPipe host;
  auto state = make_state(clock);
  host.close_reader();
  EXPECT_EQ(outcome(handle_page(state, PAGE, "<p>" + words(300) + "</p>", host.channel())),
            "Broken pipe (os error 32)");
}

}  // namespace
}  // namespace pellam
