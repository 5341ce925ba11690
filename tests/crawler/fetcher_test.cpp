// SPDX-License-Identifier: Apache-2.0
#include "fetcher.h"

#include <memory>
#include <thread>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "fake_clock.h"
#include "printers.h"
#include "process.h"
#include "servers.h"

namespace pellam {
namespace {

using namespace std::chrono_literals;
using support::LoopbackServer;
using support::RawServer;

constexpr std::string_view AGENT = support::TEST_AGENT;  // every server checks it

// A fetcher with a host table of its own, whose scope admits every host but those of `deny`.
Fetcher make_fetcher(Clock& clock = system_clock(), std::vector<std::string> deny = {}) {
  auto fetcher = Fetcher::create(AGENT, std::make_shared<HostTable>(),
                                 std::make_shared<const ScopeRules>(std::vector<std::string>{}, std::move(deny)),
                                 clock);
  EXPECT_TRUE(fetcher) << fetcher.error();
  return std::move(*fetcher);
}

// The instant before which the host of key `host` must not be asked again, by its id.
std::optional<Instant> permitted_at(const Fetcher& fetcher, std::string_view host) {
  const auto id = fetcher.hosts().find(host);
  return id ? fetcher.permitted_at(*id) : std::nullopt;
}

// The requests a server had for the host named `host` (its Host header), in order.
std::vector<support::LoggedRequest> requests_for(const LoopbackServer& server, const std::string& host) {
  std::vector<support::LoggedRequest> out;
  for (auto& request : server.requests())
    if (request.host == host) out.push_back(request);
  return out;
}

// ---- the agent string ----

TEST(FetcherCreate, AgentStrings) {
  const std::string naming_tail =
      ", and begins with a name \u2014 `ExampleBot/1.0 (+https://example.org/bot)`";
  const std::string contact_tail =
      ", and carries no way to reach you. A publisher who wants this stopped has only one other "
      "option, which is to block you without asking";
  struct Case {
    std::string agent;
    std::string token_or_message;
    bool ok;
  };
  const Case cases[] = {
      {"  Bot/1.0 (+https://b.test/) \n", "bot", true},
      {"My Bot 2 https://b.test", "my", true},
      {"a.b-c_d mail@b.test", "a.b-c_d", true},
      {"/x https://b.test", "`user_agent` is \"/x https://b.test\"" + naming_tail, false},
      {"Bøt/1 https://b.test", "`user_agent` is \"Bøt/1 https://b.test\"" + naming_tail, false},
      {"B+t/1 https://b.test", "`user_agent` is \"B+t/1 https://b.test\"" + naming_tail, false},
      {"B\tt/1 https://b.test", "`user_agent` is \"B\\tt/1 https://b.test\"" + naming_tail, false},
      {"", "`user_agent` is \"\"" + naming_tail, false},
      {"/", "`user_agent` is \"/\"" + naming_tail, false},
      {"Bot", "`user_agent` is \"Bot\"" + contact_tail, false},
      {"Bot/1 HTTPS://B.TEST", "`user_agent` is \"Bot/1 HTTPS://B.TEST\"" + contact_tail, false},
      {"Bot/1 \"q\" \\ \x01", "`user_agent` is \"Bot/1 \\\"q\\\" \\\\ \\u{1}\"" + contact_tail, false},
      {"Bot/1 https://b.test\r\nX-Evil: 1",
       "`user_agent` is \"Bot/1 https://b.test\\r\\nX-Evil: 1\", and holds a line break or NUL, "
       "which would put a forged header line into every request",
       false},
      {std::string("Bot/1 https://b.test\0x", 22),
       "`user_agent` is \"Bot/1 https://b.test\\0x\", and holds a line break or NUL, which would "
       "put a forged header line into every request",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent);
    auto fetcher = Fetcher::create(c.agent, std::make_shared<HostTable>(),
                                   std::make_shared<const ScopeRules>(std::vector<std::string>{},
                                                                      std::vector<std::string>{}));
    if (c.ok) {
      ASSERT_TRUE(fetcher) << fetcher.error();
      EXPECT_EQ(fetcher->token(), c.token_or_message);
    } else {
      ASSERT_FALSE(fetcher);
      EXPECT_EQ(fetcher.error(), c.token_or_message);
    }
  }
}

// ---- only the address decided on is requested ----

// One holding a control character (a NUL from "&#0;" would cut it short in libcurl's hands) is
// not requested at all: here the cut address is one that robots.txt refuses, and it never
// reaches the server.
TEST(FetcherFetch, AnAddressWithAControlCharacterIsNotRequested) {
  LoopbackServer server;
  server.page("/robots.txt", "User-agent: *\nDisallow: /secret$\n", "text/plain");
  server.page("/secret", "<p>kept to itself</p>");
  Fetcher fetcher = make_fetcher();
  for (const std::string& path : {std::string("/secret\0x", 9), std::string("/a\r\nb"),
                                  std::string("/a\x7f")}) {
    const std::string address = server.origin() + path;
    EXPECT_EQ(fetcher.fetch(address).page, std::unexpected(address + ": the address holds a control character"));
  }
  EXPECT_EQ(server.count("/secret"), 0u);
}

// libcurl reads an IPv4 address with fewer than four parts, in hex or octal, with leading zeros
// or as one number as its dotted form, and decodes percent-escapes in a host; every such address
// names another host than the one the crawl decided on (its scope, robots rules and politeness),
// so it is never requested.
TEST(FetcherFetch, AHostReadOtherwiseIsNotRequested) {
  LoopbackServer server;
  server.page("/p", "<p>here</p>");
  Fetcher fetcher = make_fetcher();
  const std::string port = std::to_string(server.port());
  for (const std::string_view host : {"127.1", "2130706433", "0x7f.1", "0177.0.0.1", "127.0.1",
                                      "0x7F000001", "127.000.0.1", "%31%32%37.0.0.1", "[0:0::1]"}) {
    const std::string address = fmt::format("http://{}:{}/p", host, port);
    EXPECT_EQ(fetcher.fetch(address).page, std::unexpected(address + ": the host is a numeric address in an unusual form"));
  }
  const std::string escaped = "http://%6cocalhost:" + port + "/p";
  EXPECT_EQ(fetcher.fetch(escaped).page, std::unexpected(escaped + ": the host would not be requested as it is written"));
  EXPECT_TRUE(server.requests().empty());  // not even a robots file
  EXPECT_EQ(fetcher.fetch(server.origin() + "/p").page, "<p>here</p>");
  EXPECT_EQ(fetcher.fetch(server.origin("localhost") + "/p").page, "<p>here</p>");
}

// A port is part of the host key, so every spelling of one port (leading zeros) would be a server
// of its own to the crawl, with its own robots file and no delay between them, while libcurl
// connects to the same port each time. Only the spelling libcurl reads back is requested.
TEST(FetcherFetch, APortReadOtherwiseIsNotRequested) {
  LoopbackServer server;
  server.page("/p", "<p>here</p>");
  Fetcher fetcher = make_fetcher();
  const std::string port = std::to_string(server.port());
  for (const std::string& address :
       {"http://127.0.0.1:0" + port + "/p", "http://localhost:000" + port + "/p",
        "http://[::1]:0" + port + "/p", std::string("http://127.0.0.1:080/p"),
        std::string("https://127.0.0.1:0443/p")}) {
    EXPECT_EQ(fetcher.fetch(address).page, std::unexpected(address + ": the port would not be requested as it is written"));
  }
  EXPECT_TRUE(server.requests().empty());  // not even a robots file
  EXPECT_EQ(fetcher.fetch(server.origin() + "/p").page, "<p>here</p>");
  EXPECT_EQ(server.count("/p"), 1u);
}

// ---- redirects: every hop decided on as a link would be ----

// The common redirects keep their pages, under the address that was asked for: one on the same
// host, and one to a host that may be asked now, whose robots file is read first.
TEST(FetcherRedirects, TheCommonOnesAreFollowed) {
  LoopbackServer server;
  server.redirect("/dir", "/dir/");
  server.page("/dir/", "<p>the folder</p>");
  server.redirect("/moved", server.origin("other.localhost") + "/there", 302);
  server.page("/there", "<p>moved here</p>");
  for (int i = 0; i < 6; ++i) server.redirect(fmt::format("/r{}", i), fmt::format("/r{}", i + 1));
  server.page("/r6", "end");
  Fetcher fetcher = make_fetcher();
  EXPECT_EQ(fetcher.fetch(server.origin() + "/dir").page, "<p>the folder</p>");
  const FetchResult moved = fetcher.fetch(server.origin() + "/moved");
  EXPECT_EQ(moved.page, "<p>moved here</p>");
  EXPECT_EQ(moved.moved_to, std::nullopt);
  const std::string other = fmt::format("other.localhost:{}", server.port());
  const auto asked = requests_for(server, other);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].path, "/robots.txt");
  EXPECT_EQ(asked[1].path, "/there");
  EXPECT_TRUE(permitted_at(fetcher, other));  // the hop moved its host's instant

  EXPECT_EQ(fetcher.fetch(server.origin() + "/r1").page, "end");  // five hops
  EXPECT_EQ(fetcher.fetch(server.origin() + "/r0").page,
            std::unexpected(server.origin() + "/r0: Maximum (5) redirects followed"));
  server.redirect("/file", "file:///etc/passwd");
  EXPECT_EQ(fetcher.fetch(server.origin() + "/file").page,
            std::unexpected(server.origin() + "/file: the address it redirects to is not an http or https address"));
  server.redirect("/empty", "#top");
  EXPECT_EQ(fetcher.fetch(server.origin() + "/empty").page,
            std::unexpected(server.origin() + "/empty: the address it redirects to is not an http or https address"));
}

// http to https: another host key (here another port), with its own robots file, asked at once.
TEST(FetcherRedirects, HttpToHttpsGivesThePage) {
  support::TempDir dir;
  const auto [cert, key] = support::make_certificate(dir.path());
  LoopbackServer secure(cert, key);
  secure.page("/p", "<p>secure</p>");
  LoopbackServer plain;
  plain.redirect("/p", secure.origin("localhost") + "/p");
  Fetcher fetcher = make_fetcher();
  fetcher.agent().trust_test_root(support::read_file(cert));
  EXPECT_EQ(fetcher.fetch(plain.origin("localhost") + "/p").page, "<p>secure</p>");
  EXPECT_EQ(secure.count("/robots.txt"), 1u);
  EXPECT_EQ(secure.count("/p"), 1u);
}

// A hop the corpus, the robots rules or the address check refuses is not taken, and the reason
// names the target and the rule. Nothing of a refused target's host is asked, not even its
// robots file, unless its robots rules are what refuse it.
TEST(FetcherRedirects, RefusedHopsNameTheTargetAndTheRule) {
  LoopbackServer server;
  server.on("/robots.txt", [](const httplib::Request& req, httplib::Response& res) {
    const std::string host = req.get_header_value("Host");
    res.set_content(host.starts_with("closed.") ? "User-agent: *\nDisallow: /\n" : "User-agent: *\nDisallow: /private\n",
                    "text/plain");
  });
  server.page("/page", "<p>a page</p>");
  server.page("/private/x", "<p>private</p>");
  const std::string port = std::to_string(server.port());
  const std::string a = server.origin("a.localhost");
  const std::string outside = server.origin("outside.localhost") + "/page";
  const std::string closed = server.origin("closed.localhost") + "/page";
  server.redirect("/to-outside", outside);
  server.redirect("/to-private", "/private/x");
  server.redirect("/to-closed", closed);
  server.redirect("/to-zeros", "http://target.localhost:0" + port + "/page");
  server.redirect("/to-hex", "http://0x7f.1:" + port + "/page");
  server.redirect("/to-number", "http://2130706433:" + port + "/page");
  Fetcher fetcher = make_fetcher(system_clock(), {"outside.localhost"});
  struct Case {
    std::string path, reason;
  };
  const Case cases[] = {
      {"/to-outside", a + "/to-outside: it redirects to " + outside + ", outside this corpus"},
      {"/to-private", a + "/to-private: it redirects to " + a + "/private/x, and a.localhost:" + port +
                          "/robots.txt asks that /private/x not be read"},
      {"/to-closed", a + "/to-closed: it redirects to " + closed + ", and closed.localhost:" + port +
                         "/robots.txt asks that /page not be read"},
      {"/to-zeros", a + "/to-zeros: it redirects to http://target.localhost:0" + port +
                        "/page, and the port would not be requested as it is written"},
      {"/to-hex", a + "/to-hex: it redirects to http://0x7f.1:" + port +
                      "/page, and the host is a numeric address in an unusual form"},
      {"/to-number", a + "/to-number: it redirects to http://2130706433:" + port +
                         "/page, and the host is a numeric address in an unusual form"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fetcher.fetch(a + c.path).page, std::unexpected(c.reason));
  }
  EXPECT_EQ(server.count("/page"), 0u);
  EXPECT_EQ(server.count("/private/x"), 0u);
  for (const auto& request : server.requests())
    EXPECT_TRUE(request.host == "a.localhost:" + port || request.host == "closed.localhost:" + port) << request.host;
  EXPECT_EQ(requests_for(server, "closed.localhost:" + port).size(), 1u);  // its robots file alone
}

// The target's user information is no part of its normal form, and never sent.
TEST(FetcherRedirects, CredentialsInALocationAreNeverSent) {
  LoopbackServer server;
  server.redirect("/r", fmt::format("http://user:secret@b.localhost:{}/p", server.port()));
  server.page("/p", "<p>here</p>");
  Fetcher fetcher = make_fetcher();
  EXPECT_EQ(fetcher.fetch(server.origin("a.localhost") + "/r").page, "<p>here</p>");
  for (const auto& request : server.requests()) EXPECT_FALSE(request.headers.contains("authorization")) << request.path;
}

// A hop into a host whose turn has not come is not taken: its target is handed back for the
// frontier, and the address asked for gets a reason that names it.
TEST(FetcherRedirects, AHopToAHostNotYetDueIsHandedBack) {
  LoopbackServer server;
  const std::string victim = server.origin("victim.localhost");
  for (int i = 0; i < 3; ++i) server.redirect(fmt::format("/{}", i), fmt::format("{}/v{}", victim, i));
  for (int i = 0; i < 3; ++i) server.page(fmt::format("/v{}", i), "<p>victim</p>");
  support::FakeClock clock;
  Fetcher fetcher = make_fetcher(clock);
  EXPECT_EQ(fetcher.fetch(server.origin("a.localhost") + "/0").page, "<p>victim</p>");
  const FetchResult second = fetcher.fetch(server.origin("b.localhost") + "/1");
  EXPECT_EQ(second.page, std::unexpected(server.origin("b.localhost") + "/1: it redirects to " + victim +
                                          "/v1, whose host may not be asked yet"));
  EXPECT_EQ(second.moved_to, victim + "/v1");
  EXPECT_FALSE(second.waits);
  clock.advance(*permitted_at(fetcher, "victim.localhost:" + std::to_string(server.port())) - clock.monotonic);
  EXPECT_EQ(fetcher.fetch(server.origin("c.localhost") + "/2").page, "<p>victim</p>");
  EXPECT_EQ(server.count("/v1"), 0u);
}

// A robots file that redirects to another host's follows the same rule: the file's own host
// waits until the target's host may be asked, and its pages with it.
TEST(FetcherRedirects, ARobotsFileRedirectedToAHostNotYetDueWaits) {
  LoopbackServer server("", "", {.robots_once = false});
  const std::string victim = server.origin("victim.localhost");
  server.on("/robots.txt", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Host").starts_with("victim.")) {
      res.set_content("User-agent: *\nDisallow: /no\n", "text/plain");
    } else {
      res.status = 301;
      res.set_header("Location", victim + "/robots.txt");
    }
  });
  server.page("/no", "<p>refused</p>");
  support::FakeClock clock;
  Fetcher fetcher = make_fetcher(clock);
  const std::string a = server.origin("a.localhost"), b = server.origin("b.localhost");
  EXPECT_EQ(fetcher.fetch(a + "/no").page,
            std::unexpected(fmt::format("a.localhost:{}/robots.txt asks that /no not be read", server.port())));
  const FetchResult waits = fetcher.fetch(b + "/no");
  EXPECT_TRUE(waits.waits);
  const std::string victim_key = fmt::format("victim.localhost:{}", server.port());
  EXPECT_GE(permitted_at(fetcher, fmt::format("b.localhost:{}", server.port())), permitted_at(fetcher, victim_key));
  EXPECT_EQ(requests_for(server, victim_key).size(), 1u);
  clock.advance(*permitted_at(fetcher, victim_key) - clock.monotonic);
  EXPECT_TRUE(fetcher.fetch(b + "/no").page.error().ends_with("/robots.txt asks that /no not be read"));
  EXPECT_EQ(server.count("/no"), 0u);
}

// A time-out over several hops reports the whole get's time, as a single request's does: here
// the first hop takes 900 ms and the second drips until the 1,500 ms are gone.
TEST(FetcherRedirects, ATimeOutOverHopsGivesTheWholeTime) {
  RawServer raw([](int fd) {
    const std::string head = support::read_head(fd);
    if (head.starts_with("GET /robots.txt ")) {
      support::send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    if (head.starts_with("GET /first ")) {
      std::this_thread::sleep_for(900ms);
      support::send_all(fd, "HTTP/1.1 302 Found\r\nLocation: /drip\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    support::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1000\r\n\r\n");
    for (int i = 0; i < 100 && support::send_all(fd, "x"); ++i) std::this_thread::sleep_for(100ms);
  });
  auto fetcher = make_fetcher();
  fetcher.agent().set_time_limit(1500ms);
  const auto result = fetcher.fetch(raw.origin() + "/first").page;
  ASSERT_FALSE(result);
  const std::string_view said = " timed out after ";
  const std::size_t at = result.error().find(said);
  ASSERT_NE(at, std::string::npos) << result.error();
  EXPECT_GE(std::stol(result.error().substr(at + said.size())), 1400) << result.error();
  EXPECT_NE(result.error().find(" milliseconds"), std::string::npos) << result.error();
}

// ---- robots rules ----

TEST(FetcherRobots, ReadOncePerHostAndObeyed) {
  LoopbackServer server;
  server.page("/robots.txt", "User-agent: *\nDisallow: /private\nCrawl-delay: 10\n",
              "text/plain; charset=utf-8");
  server.page("/ok", "<p>fine</p>");
  support::FakeClock clock;
  auto fetcher = make_fetcher(clock);
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(permitted_at(fetcher, host), std::nullopt);
  EXPECT_EQ(fetcher.fetch(server.origin() + "/private/page").page,
            std::unexpected(host + "/robots.txt asks that /private/page not be read"));
  EXPECT_EQ(permitted_at(fetcher, host), clock.monotonic + 10s);  // set by the robots request
  EXPECT_EQ(fetcher.fetch(server.origin() + "/ok").page, "<p>fine</p>");
  EXPECT_EQ(fetcher.fetch(server.origin() + "/missing").page, std::unexpected(server.origin() + "/missing: 404"));
  // The same through an address's parts and its host's id, as the crawl fetches.
  const std::string refused = server.origin() + "/private/other";
  const std::uint32_t id = *fetcher.hosts().find(host);
  EXPECT_EQ(fetcher.fetch(*normal_view(refused), id).page,
            std::unexpected(host + "/robots.txt asks that /private/other not be read"));
  const std::string ok = server.origin() + "/ok";
  EXPECT_EQ(fetcher.fetch(*normal_view(ok), id).page, "<p>fine</p>");
  EXPECT_EQ(server.count("/robots.txt"), 1u);
  EXPECT_EQ(server.count("/private/page"), 0u);
}

TEST(FetcherRobots, MissingOrRefusedMeansNoRules) {
  for (const auto& [status, type] : std::vector<std::pair<int, std::string>>{
           {404, "text/plain"}, {403, "text/plain"}, {200, "application/octet-stream"}}) {
    SCOPED_TRACE(status);
    LoopbackServer server;
    server.page("/robots.txt", "User-agent: *\nDisallow: /\n", type, status);
    server.page("/p", "page");
    auto fetcher = make_fetcher();
    EXPECT_EQ(fetcher.fetch(server.origin() + "/p").page, "page");
  }
}

TEST(FetcherRobots, ARobotsFileOfFourMebibytesIsNoRules) {
  LoopbackServer server;
  server.page("/robots.txt", "User-agent: *\nDisallow: /\n" + std::string(BODY_LIMIT, '#'), "text/plain");
  server.page("/p", "page");
  auto fetcher = make_fetcher();
  EXPECT_EQ(fetcher.fetch(server.origin() + "/p").page, "page");
}

TEST(FetcherRobots, ChecksBeforeAnyRequest) {
  auto fetcher = make_fetcher();
  EXPECT_EQ(fetcher.fetch("no address").page, std::unexpected("no address is not a URL"));
  EXPECT_EQ(fetcher.fetch("FTP://h.test/x").page, std::unexpected("ftp is not a scheme this fetches"));
  EXPECT_EQ(fetcher.hosts().size(), 0u);  // neither is a host of the crawl
}

// An address given as text whose host is new, when the run's host table can keep no more hosts,
// is refused before any request, and the table keeps what it had.
TEST(FetcherRobots, ANewHostBeyondTheHostTableIsRefused) {
  auto hosts = std::make_shared<HostTable>(1);  // one block of host keys
  auto fetcher = Fetcher::create(AGENT, hosts, std::make_shared<const ScopeRules>(std::vector<std::string>{},
                                                                                  std::vector<std::string>{}));
  ASSERT_TRUE(fetcher);
  ASSERT_TRUE(hosts->id_of(std::string(40000, 'a') + ".test"));
  const std::string address = "http://" + std::string(40000, 'b') + ".test/";
  EXPECT_EQ(fetcher->fetch(address).page, std::unexpected(address + ": its host is new, and no more hosts can be kept"));
  EXPECT_EQ(hosts->size(), 1u);
}

// A robots file answered 429 or 5xx says "come back later": the host's pages wait, by its
// Retry-After or the back-off, and the file is asked again before any of them.
TEST(FetcherRobots, ComeBackLaterThenRules) {
  LoopbackServer server("", "", {.robots_once = false});
  int asked = 0;
  server.on("/robots.txt", [&](const httplib::Request&, httplib::Response& res) {
    if (++asked == 1) {
      res.status = 503;
      res.set_header("Retry-After", "3");
      return;
    }
    res.set_content("User-agent: *\nDisallow: /2\n", "text/plain");
  });
  server.page("/1", "one");
  server.page("/2", "two");
  support::FakeClock clock;
  auto fetcher = make_fetcher(clock);
  const FetchResult first = fetcher.fetch(server.origin() + "/1");
  EXPECT_TRUE(first.waits);
  EXPECT_EQ(permitted_at(fetcher, "127.0.0.1:" + std::to_string(server.port())), clock.monotonic + 3s);
  EXPECT_EQ(server.count("/1"), 0u);
  clock.advance(3s);
  EXPECT_EQ(fetcher.fetch(server.origin() + "/1").page, "one");
  EXPECT_FALSE(fetcher.fetch(server.origin() + "/2").page);
  EXPECT_EQ(server.count("/2"), 0u);
}

// A host that never answers its robots file but with "come back later" is crawled without rules
// once that was said ROBOTS_LATER_LIMIT times, each time after a longer wait.
TEST(FetcherRobots, ComeBackLaterFallsBackToNoRules) {
  LoopbackServer server("", "", {.robots_once = false});
  server.page("/robots.txt", "busy", "text/plain", 503);
  server.page("/p", "page");
  support::FakeClock clock;
  auto fetcher = make_fetcher(clock);
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  std::chrono::nanoseconds last_wait{0};
  for (int i = 1; i < ROBOTS_LATER_LIMIT; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(fetcher.fetch(server.origin() + "/p").waits);
    const auto wait = *permitted_at(fetcher, host) - clock.monotonic;
    EXPECT_GE(wait, last_wait);
    last_wait = wait;
    clock.advance(wait);
  }
  EXPECT_EQ(last_wait, MAX_DELAY);
  EXPECT_EQ(fetcher.fetch(server.origin() + "/p").page, "page");
  EXPECT_EQ(server.count("/robots.txt"), static_cast<std::size_t>(ROBOTS_LATER_LIMIT));
}

// Rules a day old are read again at the host's next turn, and the new ones replace them; a
// refresh that fails keeps the rules the host had.
TEST(FetcherRobots, RulesAreReadAgainAfterADay) {
  LoopbackServer server("", "", {.robots_once = false});
  std::string rules = "User-agent: *\nDisallow: /secret\n";
  int status = 200;
  server.on("/robots.txt", [&](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(rules, "text/plain");
  });
  server.page("/p", "page");
  server.page("/secret", "secret");
  support::FakeClock clock;
  auto fetcher = make_fetcher(clock);
  EXPECT_EQ(fetcher.fetch(server.origin() + "/p").page, "page");
  rules = "User-agent: *\nDisallow: /p\n";
  clock.advance(ROBOTS_LIFETIME - 1s);
  EXPECT_EQ(fetcher.fetch(server.origin() + "/p").page, "page");  // not a day old yet
  clock.advance(1s);
  EXPECT_FALSE(fetcher.fetch(server.origin() + "/p").page);  // the new rules
  EXPECT_EQ(fetcher.fetch(server.origin() + "/secret").page, "secret");
  EXPECT_EQ(server.count("/robots.txt"), 2u);

  status = 500;
  clock.advance(ROBOTS_LIFETIME);
  EXPECT_FALSE(fetcher.fetch(server.origin() + "/p").page);  // the rules it had
  EXPECT_EQ(server.count("/robots.txt"), 3u);
  EXPECT_EQ(server.count("/p"), 2u);
}

// ---- the politeness a server asks for ----

// The permitted instant after one page answered `status` with `retry_after` (none when empty),
// against the fake clock's instant.
struct Asked {
  int status;
  std::string retry_after;
};

// Serves each answer of `answers` in turn at /p, and gives the wait after each fetch.
std::vector<std::chrono::nanoseconds> waits_after(const std::vector<Asked>& answers) {
  LoopbackServer server;
  server.page("/robots.txt", "", "text/plain", 404);
  std::size_t next = 0;
  server.on("/p", [&](const httplib::Request&, httplib::Response& res) {
    const Asked& a = answers[next++];
    res.status = a.status;
    if (!a.retry_after.empty()) res.set_header("Retry-After", a.retry_after);
    res.set_content("page", "text/plain");
  });
  support::FakeClock clock;
  auto fetcher = make_fetcher(clock);
  std::vector<std::chrono::nanoseconds> out;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    (void)fetcher.fetch(server.origin() + "/p");
    const auto at = *permitted_at(fetcher, "127.0.0.1:" + std::to_string(server.port()));
    out.push_back(at - clock.monotonic);
    clock.advance(out.back());
  }
  return out;
}

TEST(FetcherPoliteness, RetryAfterOnBusyAnswers) {
  const auto date_in = [](std::chrono::seconds from_fake_now) {
    const support::FakeClock clock;
    return fmt::format("{:%a, %d %b %Y %H:%M:%S} GMT",
                       std::chrono::floor<std::chrono::seconds>(clock.wall + from_fake_now));
  };
  using W = std::vector<std::chrono::nanoseconds>;
  EXPECT_EQ(waits_after({{429, "6"}}), W{6s});
  EXPECT_EQ(waits_after({{503, date_in(7s)}}), W{7s});
  EXPECT_EQ(waits_after({{503, date_in(-7s)}}), W{2s});  // a date past: backs off as without one
  EXPECT_EQ(waits_after({{429, "soon"}}), W{2s});        // unreadable: the same
  EXPECT_EQ(waits_after({{200, "60"}}), W{1s});          // only a busy answer's counts
  EXPECT_EQ(waits_after({{500, "60"}}), W{1s});
  EXPECT_EQ(waits_after({{429, "100000"}}), W{MAX_DELAY});
}

// Busy answers without a Retry-After double the delay, one after another, to the ceiling; a 2xx
// answer ends the run, and an answer of another kind neither ends nor lengthens it.
TEST(FetcherPoliteness, BusyAnswersBackOff) {
  using W = std::vector<std::chrono::nanoseconds>;
  EXPECT_EQ(waits_after({{429, ""}, {503, ""}, {404, ""}, {429, ""}, {200, ""}, {503, ""}}),
            (W{2s, 4s, 1s, 8s, 1s, 2s}));
  std::vector<Asked> many(9, Asked{429, ""});
  EXPECT_EQ(waits_after(many).back(), MAX_DELAY);
}

}  // namespace
}  // namespace pellam
