// SPDX-License-Identifier: Apache-2.0
#include "main.h"

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "fake_clock.h"
#include "host_pipe.h"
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

// A redirect into a host whose turn has not come gives the address asked for a skip that names
// the target, and the target its own turn.
TEST(Crawl, ARedirectToAHostNotYetDueQueuesItsTarget) {
  support::LoopbackServer server;
  const std::string a = server.origin("a.localhost"), victim = server.origin("victim.localhost");
  server.on("/robots.txt", [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Host").starts_with("victim.")) res.set_content("User-agent: *\nCrawl-delay: 10\n", "text/plain");
    else res.status = 404;
  });
  server.redirect("/first", victim + "/v0");
  server.redirect("/second", victim + "/v1");
  server.page("/v0", "v0");
  server.page("/v1", "v1");
  support::FakeClock clock;
  HostPipe host;
  auto state = make_state(clock);
  for (const std::string_view path : {"/first", "/second"}) state.frontier.push(*normal_view(a + std::string(path)));
  const HostChannel channel = host.channel();
  Crawl loop(state, channel, clock);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(outcome(loop.step()), "done");
  const auto skip = [](const std::string& address, const std::string& reason) {
    return fmt::format("{{\"t\":\"skip\",\"address\":\"{}\",\"reason\":\"{}\"}}\n", address, reason);
  };
  EXPECT_EQ(host.take(), skip(a + "/first", "2 characters of text") +
                             skip(a + "/second", a + "/second: it redirects to " + victim +
                                                     "/v1, whose host may not be asked yet") +
                             skip(victim + "/v1", "2 characters of text"));
  EXPECT_GE(clock.slept, 10s);  // the victim's crawl delay, from its first page on
  EXPECT_EQ(server.count("/v1"), 1u);
}

}  // namespace
}  // namespace pellam
