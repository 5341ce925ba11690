// SPDX-License-Identifier: Apache-2.0
#include "main.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "fake_clock.h"
#include "host_pipe.h"
#include "process.h"
#include "servers.h"

namespace pellam {
namespace {

using support::HostPipe;

using namespace std::chrono_literals;

RunState make_state(Clock& clock, ScopeRules scope = ScopeRules({}, {})) {
  auto hosts = std::make_shared<HostTable>();
  auto shared_scope = std::make_shared<const ScopeRules>(std::move(scope));
  auto fetcher = Fetcher::create(support::TEST_AGENT, hosts, shared_scope, clock);
  return RunState{std::move(*fetcher), std::move(shared_scope), Frontier(hosts, clock)};
}

// "done", or the error an outcome carries.
std::string outcome(const std::expected<void, std::string>& result) {
  return result ? "done" : result.error();
}

std::string words(std::size_t characters, std::string_view letter = "a") {
  std::string out;
  for (std::size_t i = 0; i < characters; ++i) out += letter;
  return out;
}

constexpr std::string_view PAGE = "http://site.test/page";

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

TEST(Crawl, AnEmptyFrontierSleepsAndAsksAgain) {
  support::FakeClock clock;
  HostPipe host;
  auto state = make_state(clock);
  const HostChannel channel = host.channel();
  Crawl loop(state, channel, clock);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(outcome(loop.step()), "done");
  EXPECT_EQ(clock.slept, 3 * IDLE_SLEEP);
  EXPECT_EQ(loop.read(), 0u);
  EXPECT_EQ(host.take(), "");
  // A host that went away is noticed while idle, with no record to fail.
  host.close_reader();
  EXPECT_EQ(outcome(loop.step()), "Broken pipe (os error 32)");
}

TEST(Crawl, FailuresAreSkipsAndTheLoopGoesOn) {
  support::FakeClock clock;
  HostPipe host;
  auto state = make_state(clock);
  state.frontier.push("x", "gopher://x/");
  state.frontier.push("y", "nonsense");
  const HostChannel channel = host.channel();
  Crawl loop(state, channel, clock);
  EXPECT_EQ(outcome(loop.step()), "done");
  EXPECT_EQ(outcome(loop.step()), "done");
  EXPECT_EQ(loop.read(), 2u);
  EXPECT_EQ(loop.written(), 0u);
  EXPECT_EQ(host.take(),
            "{\"t\":\"skip\",\"address\":\"gopher://x/\",\"reason\":\"gopher is not a scheme this fetches\"}\n"
            "{\"t\":\"skip\",\"address\":\"nonsense\",\"reason\":\"nonsense is not a URL\"}\n");
  state.frontier.push("z", "nonsense2");
  host.close_reader();
  EXPECT_EQ(outcome(loop.step()), "Broken pipe (os error 32)");
}

// An address whose host's robots file says "come back later" yields no record yet: it waits for
// the host's next turn, and is fetched and reported then.
TEST(Crawl, AnAddressWaitsWhileItsRobotsFileSaysLater) {
  support::LoopbackServer server("", "", {.robots_once = false});
  int asked = 0;
  server.on("/robots.txt", [&](const httplib::Request&, httplib::Response& res) {
    res.status = ++asked == 1 ? 503 : 404;
    res.set_header("Retry-After", "5");
  });
  server.page("/p", "<p>" + words(10) + "</p>");
  support::FakeClock clock;
  HostPipe host;
  auto state = make_state(clock);
  const std::string page = server.origin() + "/p";
  state.frontier.push(*normal_view(page));
  const HostChannel channel = host.channel();
  Crawl loop(state, channel, clock);
  EXPECT_EQ(outcome(loop.step()), "done");
  EXPECT_EQ(host.take(), "");
  EXPECT_EQ(loop.read(), 0u);
  EXPECT_EQ(state.frontier.waiting(), 1u);
  EXPECT_EQ(outcome(loop.step()), "done");
  EXPECT_EQ(clock.slept, 5s);
  EXPECT_EQ(host.take(), fmt::format("{{\"t\":\"skip\",\"address\":\"{}\",\"reason\":\"10 characters of text\"}}\n", page));
  EXPECT_EQ(server.count("/p"), 1u);
}

// The records written so far, as address and what became of it: "doc", or the skip's reason.
std::vector<std::pair<std::string, std::string>> records(HostPipe& host) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream lines(host.take());
  for (std::string line; std::getline(lines, line);) {
    const auto record = nlohmann::json::parse(line);
    const std::string kind = record["t"];
    if (kind == "doc" || kind == "skip") out.emplace_back(record["address"], kind == "doc" ? "doc" : record["reason"]);
  }
  return out;
}

// Runs `steps` passes of the crawl over `state`, noting when each request the server had was
// made, on the crawl's clock: a pass makes its requests at the clock's instant after its wait.
struct CrawlRun {
  std::vector<std::pair<std::string, Instant>> requests;  // Host header and path, and when
  std::vector<std::pair<std::string, std::string>> records;
};

CrawlRun run_crawl(RunState& state, support::FakeClock& clock, const support::LoopbackServer& server, int steps) {
  HostPipe host;
  const HostChannel channel = host.channel();
  Crawl loop(state, channel, clock);
  CrawlRun run;
  for (int i = 0; i < steps; ++i) {
    EXPECT_EQ(outcome(loop.step()), "done");
    const auto asked = server.requests();
    for (std::size_t k = run.requests.size(); k < asked.size(); ++k)
      run.requests.emplace_back(asked[k].host + asked[k].path, clock.monotonic);
    for (auto& record : records(host)) run.records.push_back(std::move(record));
  }
  return run;
}

std::size_t count_of(const CrawlRun& run, const std::string& host_and_path) {
  return static_cast<std::size_t>(std::ranges::count_if(run.requests, [&](const auto& r) { return r.first == host_and_path; }));
}

// A page's X-Robots-Tag lines reach page handling through the fetch.
TEST(Crawl, AnXRobotsTagIsHonoured) {
  support::LoopbackServer server;
  server.page("/robots.txt", "", "text/plain", 404);
  const std::string text = "<p>" + words(250) + "</p>";
  server.on("/hidden", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Robots-Tag", "otherbot: nofollow");
    res.set_header("X-Robots-Tag", "noindex");
    res.set_content(text + "<a href=/linked>", "text/html");
  });
  server.page("/linked", text);
  support::FakeClock clock;
  auto state = make_state(clock);
  const std::string hidden = server.origin() + "/hidden";
  state.frontier.push(*normal_view(hidden));
  const CrawlRun run = run_crawl(state, clock, server, 3);
  EXPECT_EQ(run.records, (std::vector<std::pair<std::string, std::string>>{
                             {hidden, hidden + ": the page asks not to be indexed"}, {server.origin() + "/linked", "doc"}}));
}

// A redirect is a new address: the address asked for gets a skip naming its target, and the
// target is fetched at its host's turn, where it lives, its links read against that address.
// The common front doors: apex to www, and a folder without its "/", whose pages link relatively.
TEST(Crawl, ARedirectIsANewAddress) {
  support::LoopbackServer server;
  const std::string port = std::to_string(server.port());
  const std::string apex = server.origin("site.localhost"), www = server.origin("www.site.localhost");
  const std::string text = "<p>" + words(250) + "</p>";
  server.on("/robots.txt", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  const auto page = [&](const std::string& path, const std::string& links) {
    server.on(path, [&server, path, links, text, www](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Host").starts_with("site.")) return res.set_redirect(www + req.path, 301);
      res.set_content(text + links, "text/html");
    });
  };
  page("/", "<a href=/docs><a href=/about><a href=" + apex + "/about>");
  page("/about", "<a href=/>");
  server.on("/docs", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/docs/", 301); });
  page("/docs/", "<a href=d0.html><a href=d1.html><a href=./d2.html>");
  for (int i = 0; i < 3; ++i) page(fmt::format("/docs/d{}.html", i), "<a href=../about><a href=/docs/>");
  support::FakeClock clock;
  auto state = make_state(clock);
  state.frontier.push(*normal_view(apex + "/"));
  const CrawlRun run = run_crawl(state, clock, server, 40);

  for (const auto& [asked, at] : run.requests) EXPECT_EQ(count_of(run, asked), 1u) << asked;
  for (const std::string path : {"/", "/about", "/docs/", "/docs/d0.html", "/docs/d1.html", "/docs/d2.html"})
    EXPECT_EQ(count_of(run, "www.site.localhost:" + port + path), 1u) << path;
  std::map<std::string, std::string> fate;
  for (const auto& [address, what] : run.records) EXPECT_TRUE(fate.emplace(address, what).second) << address;
  EXPECT_EQ(fate[apex + "/"], apex + "/: it redirects to " + www + "/");
  EXPECT_EQ(fate[apex + "/about"], apex + "/about: it redirects to " + www + "/about");
  EXPECT_EQ(fate[www + "/docs"], www + "/docs: it redirects to " + www + "/docs/");
  for (const std::string path : {"/", "/about", "/docs/", "/docs/d0.html", "/docs/d1.html", "/docs/d2.html"})
    EXPECT_EQ(fate[www + path], "doc") << path;
  EXPECT_EQ(fate.size(), 9u);
}

// http to https: the https address is one more address, asked once, and the https pages' links
// are https ones.
TEST(Crawl, HttpToHttpsAsksEachPageOnce) {
  support::TempDir dir;
  const auto [cert, key] = support::make_certificate(dir.path());
  support::LoopbackServer secure(cert, key);
  support::LoopbackServer plain;
  const std::string https = secure.origin("localhost"), http = plain.origin("localhost");
  const std::string text = "<p>" + words(250) + "</p>";
  plain.on("/robots.txt", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  secure.on("/robots.txt", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  for (const std::string path : {"/", "/a"}) plain.redirect(path, https + path, 301);
  secure.page("/", text + "<a href=/a><a href=" + http + "/a>");
  secure.page("/a", text + "<a href=/>");
  support::FakeClock clock;
  auto state = make_state(clock);
  state.fetcher.agent().trust_test_root(support::read_file(cert));
  state.frontier.push(*normal_view(http + "/"));
  HostPipe host;
  const HostChannel channel = host.channel();
  Crawl loop(state, channel, clock);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(outcome(loop.step()), "done");
  EXPECT_EQ(secure.count("/"), 1u);
  EXPECT_EQ(secure.count("/a"), 1u);
  EXPECT_EQ(plain.count("/"), 1u);
  EXPECT_EQ(plain.count("/a"), 1u);
  const auto written = records(host);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {http + "/", http + "/: it redirects to " + https + "/"},
      {https + "/", "doc"},
      {https + "/a", "doc"},
      {http + "/a", http + "/a: it redirects to " + https + "/a"},
  };
  EXPECT_EQ(std::set(written.begin(), written.end()), std::set(expected.begin(), expected.end()));
  EXPECT_EQ(written.size(), expected.size());
}

// Redirects on one host are requests of their own, each at the host's turn: spaced by its crawl
// delay, or by the delay's floor without one.
TEST(Crawl, RedirectsOnOneHostKeepItsDelay) {
  for (const int crawl_delay : {0, 5}) {
    SCOPED_TRACE(crawl_delay);
    support::LoopbackServer server;
    server.page("/robots.txt", crawl_delay ? fmt::format("User-agent: *\nCrawl-delay: {}\n", crawl_delay) : "", "text/plain");
    for (int i = 0; i < 5; ++i) server.redirect(fmt::format("/s{}", i), fmt::format("/s{}", i + 1), 302);
    server.page("/s5", "<p>here at last</p>");
    support::FakeClock clock;
    auto state = make_state(clock);
    state.frontier.push(*normal_view(server.origin() + "/s0"));
    const CrawlRun run = run_crawl(state, clock, server, 8);
    ASSERT_EQ(run.requests.size(), 7u);  // the robots file, then /s0 ... /s5
    for (std::size_t i = 2; i < run.requests.size(); ++i)
      EXPECT_GE(run.requests[i].second - run.requests[i - 1].second, std::chrono::seconds(std::max(crawl_delay, 1)))
          << run.requests[i].first;
    EXPECT_EQ(run.records.back().second, "12 characters of text");
  }
}

// A chain of redirects ends after five, across hosts as on one: the target of a fifth is fetched,
// a sixth is not.
TEST(Crawl, ARedirectChainEndsAfterFive) {
  support::LoopbackServer server;
  const std::string a = server.origin("a.localhost"), b = server.origin("b.localhost");
  server.page("/robots.txt", "", "text/plain", 404);
  for (int i = 0; i < 8; ++i) server.redirect(fmt::format("/r{}", i), fmt::format("{}/r{}", i % 2 ? a : b, i + 1));
  support::FakeClock clock;
  auto state = make_state(clock);
  state.frontier.push(*normal_view(a + "/r0"));
  const CrawlRun run = run_crawl(state, clock, server, 10);
  std::vector<std::pair<std::string, std::string>> expected;
  for (int i = 0; i < 5; ++i) {
    const std::string from = fmt::format("{}/r{}", i % 2 ? b : a, i), to = fmt::format("{}/r{}", i % 2 ? a : b, i + 1);
    expected.emplace_back(from, from + ": it redirects to " + to);
  }
  expected.emplace_back(b + "/r5", b + "/r5: it redirects to " + a + "/r6, after 5 redirects in a row");
  EXPECT_EQ(run.records, expected);
  EXPECT_EQ(server.count("/r6"), 0u);
}

// A host whose robots file cannot be read has its pages wait through the tries, then each gives a
// skip naming the failure, with no request. They come back for their revisit a week on, when the
// file is asked again; one that came back lets them be crawled.
TEST(Crawl, PagesOfAnUnreadableRobotsFileComeBackAtTheirRevisit) {
  support::LoopbackServer server("", "", {.robots_once = false});
  int status = 503;
  server.on("/robots.txt", [&](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content("User-agent: *\nDisallow: /q\n", "text/plain");
  });
  server.page("/p", "<p>" + words(10) + "</p>");
  server.page("/q", "<p>" + words(10) + "</p>");
  support::FakeClock clock;
  auto state = make_state(clock);
  const std::string p = server.origin() + "/p", q = server.origin() + "/q";
  const std::string key = "127.0.0.1:" + std::to_string(server.port());
  state.frontier.push(*normal_view(p));
  state.frontier.push(*normal_view(q));
  const CrawlRun first = run_crawl(state, clock, server, 12);
  const std::string reason = key + "/robots.txt could not be read (503)";
  using Fates = std::set<std::pair<std::string, std::string>>;
  EXPECT_EQ(Fates(first.records.begin(), first.records.end()), (Fates{{p, p + ": " + reason}, {q, q + ": " + reason}}));
  EXPECT_EQ(first.records.size(), 2u);
  EXPECT_EQ(server.count("/robots.txt"), 10u);
  EXPECT_EQ(server.count("/p") + server.count("/q"), 0u);

  status = 200;
  clock.advance(std::chrono::hours(7 * 24));
  const CrawlRun revisit = run_crawl(state, clock, server, 2);
  EXPECT_EQ(Fates(revisit.records.begin(), revisit.records.end()),
            (Fates{{p, "10 characters of text"}, {q, key + "/robots.txt asks that /q not be read"}}));
  EXPECT_EQ(server.count("/robots.txt"), 11u);
}

}  // namespace
}  // namespace pellam
