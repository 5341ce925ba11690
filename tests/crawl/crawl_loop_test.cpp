// SPDX-License-Identifier: Apache-2.0
#include "crawl_loop.h"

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
#include "run_state.h"
#include "process.h"
#include "servers.h"

namespace pellam {
namespace {

using support::HostPipe;
using support::make_state;
using support::outcome;
using support::PAGE;
using support::words;

using namespace std::chrono_literals;

TEST(CrawlLoop, AnEmptyFrontierSleepsAndAsksAgain) {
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

TEST(CrawlLoop, FailuresAreSkipsAndTheLoopGoesOn) {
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
TEST(CrawlLoop, AnAddressWaitsWhileItsRobotsFileSaysLater) {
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
TEST(CrawlLoop, AnXRobotsTagIsHonoured) {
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
TEST(CrawlLoop, ARedirectIsANewAddress) {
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
TEST(CrawlLoop, HttpToHttpsAsksEachPageOnce) {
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
TEST(CrawlLoop, RedirectsOnOneHostKeepItsDelay) {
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
TEST(CrawlLoop, ARedirectChainEndsAfterFive) {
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
TEST(CrawlLoop, PagesOfAnUnreadableRobotsFileComeBackAtTheirRevisit) {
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
