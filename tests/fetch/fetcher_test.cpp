// SPDX-License-Identifier: Apache-2.0
#include "fetcher.h"

#include <memory>
#include <thread>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "fake_clock.h"
#include "process.h"
#include "servers.h"

namespace pellam {
namespace {

using namespace std::chrono_literals;
using support::LoopbackServer;
using support::RawServer;

constexpr std::string_view AGENT = support::TEST_AGENT;  // every server checks it

// A fetcher with a host table of its own, whose scope admits every host but those of `deny`, and
// its fetches as the crawl makes them.
class TestFetcher {
 public:
  TestFetcher(Clock& clock, std::vector<std::string> deny)
      : hosts_(std::make_shared<HostTable>()),
        fetcher_(*Fetcher::create(AGENT, hosts_,
                                  std::make_shared<const ScopeRules>(std::vector<std::string>{}, std::move(deny)),
                                  clock)) {}

  // The fetch of `address`, in normal form, as the crawl makes it: by its parts, with its host's
  // id from the run's table.
  FetchResult fetch(std::string_view address) {
    const auto view = normal_view(address);
    EXPECT_TRUE(view) << address;
    return fetcher_.fetch(*view, *hosts_->id_of(view->host()));
  }
  // The fetch of an address of unknown form, given as text.
  FetchResult fetch_text(std::string_view address) { return fetcher_.fetch(address); }

  HttpAgent& agent() { return fetcher_.agent(); }
  const HostTable& hosts() const { return *hosts_; }
  std::optional<Instant> permitted_at(std::uint32_t host) const { return fetcher_.permitted_at(host); }
  const HostRecord* host_record(std::uint32_t host) const { return fetcher_.host_record(host); }

 private:
  std::shared_ptr<HostTable> hosts_;
  Fetcher fetcher_;
};

TestFetcher make_fetcher(Clock& clock = system_clock(), std::vector<std::string> deny = {}) {
  return TestFetcher(clock, std::move(deny));
}

// The instant before which the host of key `host` must not be asked again, by its id.
std::optional<Instant> permitted_at(const TestFetcher& fetcher, std::string_view host) {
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
  auto fetcher = make_fetcher();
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
  auto fetcher = make_fetcher();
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
  auto fetcher = make_fetcher();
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

// ---- a page's redirect: its target is a new address ----

// Every redirect status gives its target in normal form and a reason that names it, and no
// second request: the target is the frontier's to fetch at its host's turn, robots file and
// delay included. Any other 3xx is an answer like any other, its Location unread.
TEST(FetcherRedirects, APageRedirectGivesItsTarget) {
  LoopbackServer server;
  server.page("/robots.txt", "", "text/plain", 404);
  const std::string a = server.origin("a.localhost"), other = server.origin("other.localhost");
  struct Case {
    std::string path, location;
    int status;
    std::optional<std::string> target;  // nothing: the status is the reason
  };
  const Case cases[] = {
      {"/dir", "/dir/", 301, a + "/dir/"},
      {"/docs/x", "d0.html#top", 302, a + "/docs/d0.html"},
      {"/see", "../../see/other?q", 303, a + "/see/other?q"},
      {"/temp", other + "/there", 307, other + "/there"},
      {"/perm", "HTTP://Other.Localhost:" + std::to_string(server.port()) + "/./there", 308, other + "/there"},
      {"/self", "/self", 301, a + "/self"},
      {"/not-modified", "/x", 304, std::nullopt},
      {"/choices", "/x", 300, std::nullopt},
      {"/proxy", "/x", 305, std::nullopt},
      {"/unused", "/x", 306, std::nullopt},
      {"/odd", "/x", 399, std::nullopt},
  };
  for (const auto& c : cases) server.redirect(c.path, c.location, c.status);
  auto fetcher = make_fetcher();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const FetchResult got = fetcher.fetch(a + c.path);
    EXPECT_EQ(got.moved_to, c.target);
    EXPECT_EQ(got.page, std::unexpected(c.target ? a + c.path + ": it redirects to " + *c.target
                                                 : fmt::format("{}{}: {}", a, c.path, c.status)));
    EXPECT_FALSE(got.waits);
  }
  for (const auto& request : server.requests())
    EXPECT_TRUE(request.path == "/robots.txt" || std::ranges::any_of(cases, [&](const Case& c) { return c.path == request.path; }))
        << request.path;
  EXPECT_TRUE(requests_for(server, fmt::format("other.localhost:{}", server.port())).empty());
  EXPECT_EQ(server.requests().size(), std::size(cases) + 1);  // each page once, and the robots file
}

// A target the corpus or the address check refuses, or that has no normal form no longer than a
// link may be, is no address at all: the reason names the target and the rule, and nothing is
// handed to the frontier.
TEST(FetcherRedirects, RefusedTargetsNameTheRule) {
  LoopbackServer server;
  server.page("/robots.txt", "", "text/plain", 404);
  const std::string port = std::to_string(server.port());
  const std::string a = server.origin("a.localhost");
  const std::string outside = server.origin("outside.localhost") + "/page";
  const std::string long_path = "/" + std::string(8192, 'x');
  struct Case {
    std::string path, location, reason;
  };
  const Case cases[] = {
      {"/to-outside", outside, a + "/to-outside: it redirects to " + outside + ", outside this corpus"},
      {"/to-zeros", "http://target.localhost:0" + port + "/page",
       a + "/to-zeros: it redirects to http://target.localhost:0" + port +
           "/page, and the port would not be requested as it is written"},
      {"/to-hex", "http://0x7f.1:" + port + "/page",
       a + "/to-hex: it redirects to http://0x7f.1:" + port + "/page, and the host is a numeric address in an unusual form"},
      {"/to-number", "http://2130706433:" + port + "/page",
       a + "/to-number: it redirects to http://2130706433:" + port +
           "/page, and the host is a numeric address in an unusual form"},
      {"/to-file", "file:///etc/passwd",
       a + "/to-file: the address it redirects to is not an http or https address of at most 8192 bytes"},
      {"/to-fragment", "#top",
       a + "/to-fragment: the address it redirects to is not an http or https address of at most 8192 bytes"},
      {"/to-long", long_path,
       a + "/to-long: the address it redirects to is not an http or https address of at most 8192 bytes"},
  };
  for (const auto& c : cases) server.redirect(c.path, c.location);
  auto fetcher = make_fetcher(system_clock(), {"outside.localhost"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const FetchResult got = fetcher.fetch(a + c.path);
    EXPECT_EQ(got.page, std::unexpected(c.reason));
    EXPECT_EQ(got.moved_to, std::nullopt);
  }
  for (const auto& request : server.requests()) EXPECT_EQ(request.host, "a.localhost:" + port) << request.path;
}

// The target's user information is no part of its normal form, so it is never sent.
TEST(FetcherRedirects, CredentialsInALocationAreDropped) {
  LoopbackServer server;
  server.redirect("/r", fmt::format("http://user:secret@b.localhost:{}/p", server.port()));
  auto fetcher = make_fetcher();
  EXPECT_EQ(fetcher.fetch(server.origin("a.localhost") + "/r").moved_to, server.origin("b.localhost") + "/p");
}

// ---- a robots file's redirects: followed, and what they lead to shared ----

// A robots file is followed through five redirects, on its host and to another (whose robots
// file is not asked for), and read in the context of the host that asked (RFC 9309 section
// 2.3.1.2). A sixth redirect means no file.
TEST(FetcherRobotsRedirects, FollowedUpToFive) {
  LoopbackServer server("", "", {.robots_once = false});
  server.on("/robots.txt", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string host = req.get_header_value("Host");
    if (host.starts_with("a.")) res.set_redirect("/r1", 301);
    else if (host.starts_with("long.")) res.set_redirect("/l1", 301);
    else res.set_content("User-agent: *\nDisallow: /\n", "text/plain");
  });
  for (int i = 1; i < 4; ++i) server.redirect(fmt::format("/r{}", i), fmt::format("/r{}", i + 1));
  server.redirect("/r4", server.origin("rules.localhost") + "/r5");
  server.page("/r5", "User-agent: *\nDisallow: /secret\n", "text/plain");
  for (int i = 1; i < 6; ++i) server.redirect(fmt::format("/l{}", i), fmt::format("/l{}", i + 1));
  server.page("/l6", "User-agent: *\nDisallow: /\n", "text/plain");
  server.page("/p", "page");
  auto fetcher = make_fetcher();
  const std::string a = server.origin("a.localhost");
  EXPECT_EQ(fetcher.fetch(a + "/p").page, "page");
  EXPECT_EQ(fetcher.fetch(a + "/secret").page,
            std::unexpected(fmt::format("a.localhost:{}/robots.txt asks that /secret not be read", server.port())));
  EXPECT_EQ(fetcher.fetch(server.origin("long.localhost") + "/p").page, "page");  // no file
  EXPECT_EQ(server.count("/r5"), 1u);
  EXPECT_EQ(server.count("/l6"), 0u);
  EXPECT_TRUE(requests_for(server, fmt::format("rules.localhost:{}", server.port())).size() == 1u);  // /r5 alone
}

// Robots files that redirect to one file cost one request for it, for a day; when that file is
// another host's own, whose rules are fresh, no request at all. The hosts led there keep the
// rules read there, and crawl by them.
TEST(FetcherRobotsRedirects, FilesLeadingToOneAreReadOnce) {
  LoopbackServer server("", "", {.robots_once = false});
  const std::string hub = server.origin("hub.localhost");
  server.on("/robots.txt", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string host = req.get_header_value("Host");
    if (host.starts_with("hub.")) res.set_content("User-agent: *\nDisallow: /hub-only\n", "text/plain");
    else if (host.starts_with("s")) res.set_redirect(hub + "/policy/robots.txt", 301);
    else res.set_redirect(hub + "/robots.txt", 301);
  });
  server.page("/policy/robots.txt", "User-agent: *\nDisallow: /shared-only\n", "text/plain");
  server.page("/p", "page");
  support::FakeClock clock;
  auto fetcher = make_fetcher(clock);
  EXPECT_EQ(fetcher.fetch(hub + "/p").page, "page");  // the hub crawls its own pages
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const std::string h = server.origin(fmt::format("h{}.localhost", i)), s = server.origin(fmt::format("s{}.localhost", i));
    clock.advance(2s);  // each host's turn, and the hub's politeness let pass
    EXPECT_EQ(fetcher.fetch(h + "/p").page, "page");
    EXPECT_FALSE(fetcher.fetch(h + "/hub-only").page);
    EXPECT_EQ(fetcher.fetch(s + "/p").page, "page");
    EXPECT_FALSE(fetcher.fetch(s + "/shared-only").page);
  }
  const std::string hub_key = fmt::format("hub.localhost:{}", server.port());
  EXPECT_EQ(requests_for(server, hub_key).size(), 3u);  // its own file, its page and the shared file
  EXPECT_EQ(server.count("/policy/robots.txt"), 1u);
  clock.advance(24h);
  EXPECT_EQ(fetcher.fetch(server.origin("s0.localhost") + "/p").page, "page");
  EXPECT_EQ(server.count("/policy/robots.txt"), 2u);  // a day on, read again
}

// A robots file read on another host's behalf is that host's too: its own first turn asks for
// no robots file.
TEST(FetcherRobotsRedirects, AFileReadThroughARedirectIsItsHostsToo) {
  LoopbackServer server;  // every host's robots file asked for at most once
  const std::string target = server.origin("target.localhost");
  server.on("/robots.txt", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Host").starts_with("target.")) res.set_content("User-agent: *\nDisallow: /t\n", "text/plain");
    else res.set_redirect(target + "/robots.txt", 302);
  });
  server.page("/p", "page");
  auto fetcher = make_fetcher();
  EXPECT_EQ(fetcher.fetch(server.origin("a.localhost") + "/p").page, "page");
  EXPECT_FALSE(fetcher.fetch(target + "/t").page);
  EXPECT_EQ(server.count("/robots.txt"), 2u);
}

// A robots file that redirects to a host whose turn has not come leaves the file unread: its
// host's pages wait until the target's host may be asked, and that wait spends a try.
TEST(FetcherRobotsRedirects, AHopToAHostNotYetDueWaitsAndSpendsATry) {
  LoopbackServer server("", "", {.robots_once = false});
  const std::string victim = server.origin("victim.localhost");
  server.on("/robots.txt", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Host").starts_with("victim.")) res.set_content("User-agent: *\nDisallow: /no\nCrawl-delay: 30\n", "text/plain");
    else res.set_redirect(victim + "/robots-moved.txt", 301);
  });
  server.page("/robots-moved.txt", "User-agent: *\nDisallow: /no\n", "text/plain");
  server.page("/p", "page");
  support::FakeClock clock;
  auto fetcher = make_fetcher(clock);
  EXPECT_EQ(fetcher.fetch(victim + "/p").page, "page");  // the victim waits 30 s from now on
  const std::string b = server.origin("b.localhost");
  const FetchResult waits = fetcher.fetch(b + "/p");
  EXPECT_TRUE(waits.waits);
  const std::string victim_key = fmt::format("victim.localhost:{}", server.port());
  const std::string b_key = fmt::format("b.localhost:{}", server.port());
  EXPECT_GE(permitted_at(fetcher, b_key), permitted_at(fetcher, victim_key));
  const HostRecord* b_record = fetcher.host_record(*fetcher.hosts().find(b_key));
  ASSERT_NE(b_record, nullptr);
  EXPECT_EQ(b_record->tries, 1);
  EXPECT_EQ(b_record->failure, "it redirects to " + victim + "/robots-moved.txt, whose host may not be asked yet");
  EXPECT_EQ(server.count("/robots-moved.txt"), 0u);
  clock.advance(*permitted_at(fetcher, b_key) - clock.monotonic);
  EXPECT_EQ(fetcher.fetch(b + "/p").page, "page");
  EXPECT_TRUE(fetcher.fetch(b + "/no").page.error().ends_with("/robots.txt asks that /no not be read"));
  EXPECT_EQ(server.count("/robots-moved.txt"), 1u);
}

// A time-out over several hops reports the whole get's time, as a single request's does: here
// the robots file's first hop takes 900 ms and the second drips until the 1,500 ms are gone.
TEST(FetcherRobotsRedirects, ATimeOutOverHopsGivesTheWholeTime) {
  RawServer raw([](int fd) {
    const std::string head = support::read_head(fd);
    if (head.starts_with("GET /robots.txt ")) {
      std::this_thread::sleep_for(900ms);
      support::send_all(fd, "HTTP/1.1 302 Found\r\nLocation: /drip\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    support::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1000\r\n\r\n");
    for (int i = 0; i < 100 && support::send_all(fd, "x"); ++i) std::this_thread::sleep_for(100ms);
  });
  auto fetcher = make_fetcher();
  fetcher.agent().set_time_limit(1500ms);
  EXPECT_TRUE(fetcher.fetch(raw.origin() + "/p").waits);
  const HostRecord* record = fetcher.host_record(0);
  ASSERT_NE(record, nullptr);
  const std::string_view said = " timed out after ";
  const std::size_t at = record->failure.find(said);
  ASSERT_NE(at, std::string::npos) << record->failure;
  EXPECT_GE(std::stol(record->failure.substr(at + said.size())), 1400) << record->failure;
  EXPECT_EQ(record->tries, 5);  // a time-out spends five tries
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
  // The same given as text, as a caller may: split, and its host found in the table.
  const std::string refused = server.origin() + "/private/other";
  EXPECT_EQ(fetcher.fetch_text(refused).page, std::unexpected(host + "/robots.txt asks that /private/other not be read"));
  EXPECT_EQ(fetcher.fetch_text(server.origin() + "/ok").page, "<p>fine</p>");
  EXPECT_EQ(server.count("/robots.txt"), 1u);
  EXPECT_EQ(server.count("/private/page"), 0u);
}

// A file that is missing (a 4xx other than 429), or answered but not readable as rules, means
// no rules at all: every page of the host is fetched.
TEST(FetcherRobots, MissingOrRefusedMeansNoRules) {
  struct Case {
    int status;
    std::string type, body;
  };
  const Case cases[] = {
      {404, "text/plain", "User-agent: *\nDisallow: /\n"},
      {403, "text/plain", "User-agent: *\nDisallow: /\n"},
      {410, "text/plain", "User-agent: *\nDisallow: /\n"},
      {200, "application/octet-stream", "User-agent: *\nDisallow: /\n"},
      {200, "text/plain", "User-agent: *\nDisallow: /\n" + std::string(BODY_LIMIT, '#')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    LoopbackServer server;
    server.page("/robots.txt", c.body, c.type, c.status);
    server.page("/p", "page");
    auto fetcher = make_fetcher();
    EXPECT_EQ(fetcher.fetch(server.origin() + "/p").page, "page");
  }
}

TEST(FetcherRobots, ChecksBeforeAnyRequest) {
  auto fetcher = make_fetcher();
  EXPECT_EQ(fetcher.fetch_text("no address").page, std::unexpected("no address is not a URL"));
  EXPECT_EQ(fetcher.fetch_text("FTP://h.test/x").page, std::unexpected("ftp is not a scheme this fetches"));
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
      res.status = 429;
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
  EXPECT_EQ(first.page, std::unexpected(fmt::format("127.0.0.1:{}/robots.txt could not be read now, and the host's pages wait", server.port())));
  EXPECT_EQ(permitted_at(fetcher, "127.0.0.1:" + std::to_string(server.port())), clock.monotonic + 3s);
  EXPECT_EQ(server.count("/1"), 0u);
  clock.advance(3s);
  EXPECT_EQ(fetcher.fetch(server.origin() + "/1").page, "one");
  EXPECT_FALSE(fetcher.fetch(server.origin() + "/2").page);
  EXPECT_EQ(server.count("/2"), 0u);
}

// Answers a robots file with `answer` every time, and fetches one page of its host, each time
// its host is next permitted, until it gives a skip: the waits between tries, and the skip.
struct Unreadable {
  std::vector<std::chrono::nanoseconds> waits;  // after each try that left the page waiting
  std::string skip;                             // the reason once the tries are spent
  std::size_t robots_asked = 0;
  std::size_t pages_asked = 0;
  std::string page, key;                        // the page, and its host's key
};

Unreadable try_until_given_up(const std::function<void(httplib::Response&)>& answer) {
  LoopbackServer server("", "", {.robots_once = false});
  server.on("/robots.txt", [&](const httplib::Request&, httplib::Response& res) { answer(res); });
  server.page("/p", "page");
  support::FakeClock clock;
  auto fetcher = make_fetcher(clock);
  Unreadable out;
  out.page = server.origin() + "/p";
  out.key = "127.0.0.1:" + std::to_string(server.port());
  for (int i = 0; i < 20; ++i) {
    const FetchResult got = fetcher.fetch(out.page);
    if (!got.waits) {
      out.skip = got.page ? "(a page)" : got.page.error();
      break;
    }
    out.waits.push_back(*permitted_at(fetcher, out.key) - clock.monotonic);
    clock.advance(out.waits.back());
  }
  out.robots_asked = server.count("/robots.txt");
  out.pages_asked = server.count("/p");
  return out;
}

// A robots file that cannot be read forbids its host (RFC 9309 section 2.3.1.4): the host's
// pages wait while it is asked again, backing off or as its Retry-After says, ten times; then
// each gives a skip that names the failure, and no page is ever asked.
TEST(FetcherRobots, AnUnreadableFileKeepsTheHostsPagesOut) {
  using W = std::vector<std::chrono::nanoseconds>;
  struct Case {
    std::string name;
    std::function<void(httplib::Response&)> answer;
    W waits;
    std::string failure;
  };
  const Case cases[] = {
      {"503", [](httplib::Response& res) { res.status = 503; }, W{2s, 4s, 8s, 16s, 32s, 64s, 120s, 120s, 120s}, "503"},
      {"503 after a second",
       [](httplib::Response& res) {
         res.status = 503;
         res.set_header("Retry-After", "1");
       },
       W(9, 1s), "503"},
      {"500 after 1 or 100 seconds",
       [](httplib::Response& res) {
         res.status = 500;
         res.set_header("Retry-After", "1");
         res.set_header("Retry-After", "100");
       },
       W(9, 100s), "500"},
      {"429", [](httplib::Response& res) { res.status = 429; }, W{2s, 4s, 8s, 16s, 32s, 64s, 120s, 120s, 120s}, "429"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Unreadable got = try_until_given_up(c.answer);
    EXPECT_EQ(got.waits, c.waits);
    EXPECT_EQ(got.robots_asked, 10u);
    EXPECT_EQ(got.pages_asked, 0u);
    EXPECT_EQ(got.skip, got.page + ": " + got.key + "/robots.txt could not be read (" + c.failure + ")");
  }
}

// No answer at all (the connection closed at once) is a failure like a 503.
TEST(FetcherRobots, AConnectionClosedWithNoAnswerIsUnreadable) {
  RawServer raw([](int fd) {
    const std::string head = support::read_head(fd);
    if (!head.starts_with("GET /robots.txt ")) support::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\npage");
  });
  support::FakeClock clock;
  auto fetcher = make_fetcher(clock);
  std::vector<std::chrono::nanoseconds> waits;
  for (int i = 0; i < 9; ++i) {  // nine tries leave the page waiting, the tenth gives it up
    ASSERT_TRUE(fetcher.fetch(raw.origin() + "/p").waits) << i;
    waits.push_back(*fetcher.permitted_at(0) - clock.monotonic);
    clock.advance(waits.back());
  }
  // Backing off as after a 503: the failure asks for less, as a busy answer does.
  EXPECT_EQ(waits, (std::vector<std::chrono::nanoseconds>{2s, 4s, 8s, 16s, 32s, 64s, 120s, 120s, 120s}));
  const auto skip = fetcher.fetch(raw.origin() + "/p");
  EXPECT_FALSE(skip.waits);
  EXPECT_EQ(skip.page, std::unexpected(raw.origin() + "/p: 127.0.0.1:" + std::to_string(raw.port()) +
                                       "/robots.txt could not be read (Empty reply from server)"));
}

// A robots file that stalls holds the whole crawl for the time limit, so a time-out spends five
// tries: the second gives the host up.
TEST(FetcherRobots, AStalledFileSpendsFiveTries) {
  RawServer raw([](int fd) {
    support::read_head(fd);
    std::this_thread::sleep_for(400ms);
  });
  support::FakeClock clock;
  auto fetcher = make_fetcher(clock);
  fetcher.agent().set_time_limit(200ms);
  EXPECT_TRUE(fetcher.fetch(raw.origin() + "/p").waits);
  EXPECT_EQ(fetcher.host_record(0)->tries, 5);
  clock.advance(*fetcher.permitted_at(0) - clock.monotonic);
  const auto skip = fetcher.fetch(raw.origin() + "/p");
  EXPECT_FALSE(skip.waits);
  EXPECT_TRUE(skip.page.error().find("/robots.txt could not be read (Operation timed out after ") != std::string::npos)
      << skip.page.error();
}

// A robots file that redirects into a refused hop cannot be read; one that redirects to a host
// that refuses the connection neither.
TEST(FetcherRobots, ARefusedHopIsUnreadable) {
  LoopbackServer server("", "", {.robots_once = false});
  server.on("/robots.txt", [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Host").starts_with("out.")) res.set_redirect("http://outside.localhost/robots.txt", 301);
    else res.set_redirect("http://refused.localhost:1/robots.txt", 301);
  });
  server.page("/p", "page");
  support::FakeClock clock;
  auto fetcher = make_fetcher(clock, {"outside.localhost"});
  struct Case {
    std::string name, failure;
  };
  const Case cases[] = {
      {"out.localhost", "it redirects to http://outside.localhost/robots.txt, outside this corpus"},
      {"in.localhost", "Failed to connect to refused.localhost port 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = server.origin(c.name) + "/p";
    FetchResult got;
    for (int i = 0; i < 10; ++i) {
      got = fetcher.fetch(page);
      if (!got.waits) break;
      clock.advance(120s);
    }
    const std::string said = fmt::format("{}: {}:{}/robots.txt could not be read ({}", page, c.name, server.port(), c.failure);
    EXPECT_TRUE(got.page.error().starts_with(said)) << got.page.error();
  }
  EXPECT_EQ(server.count("/p"), 0u);
}

// A host given up is asked again a week on, with a fresh count of tries; a file that came back
// lets its pages be fetched.
TEST(FetcherRobots, AGivenUpHostIsAskedAgainAWeekOn) {
  LoopbackServer server("", "", {.robots_once = false});
  int status = 500;
  server.on("/robots.txt", [&](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content("User-agent: *\nDisallow: /no\n", "text/plain");
  });
  server.page("/p", "page");
  support::FakeClock clock;
  auto fetcher = make_fetcher(clock);
  const std::string page = server.origin() + "/p";
  while (fetcher.fetch(page).waits) clock.advance(120s);
  EXPECT_EQ(server.count("/robots.txt"), 10u);
  clock.advance(7 * 24h - 1s);
  EXPECT_FALSE(fetcher.fetch(page).page);  // still given up: a skip, and nothing asked
  EXPECT_EQ(server.count("/robots.txt"), 10u);
  status = 200;
  clock.advance(1s);
  EXPECT_EQ(fetcher.fetch(page).page, "page");
  EXPECT_FALSE(fetcher.fetch(server.origin() + "/no").page);
  EXPECT_EQ(server.count("/robots.txt"), 11u);
}

// Rules a day old are read again at the host's next turn, and the new ones replace them. A refresh
// that fails keeps the rules the host had, until they are 30 days old; then the host is given up.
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
  const std::string key = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(fetcher.fetch(server.origin() + "/p").page, "page");
  rules = "User-agent: *\nDisallow: /p\n";
  clock.advance(24h - 1s);
  EXPECT_EQ(fetcher.fetch(server.origin() + "/p").page, "page");  // not a day old yet
  clock.advance(1s);
  EXPECT_EQ(fetcher.fetch(server.origin() + "/p").page, std::unexpected(key + "/robots.txt asks that /p not be read"));
  EXPECT_EQ(fetcher.fetch(server.origin() + "/secret").page, "secret");
  EXPECT_EQ(server.count("/robots.txt"), 2u);

  status = 404;  // the file is gone: no rules
  clock.advance(24h);
  EXPECT_EQ(fetcher.fetch(server.origin() + "/p").page, "page");
  rules = "User-agent: *\nDisallow: /secret\n";
  status = 200;
  clock.advance(24h);
  EXPECT_EQ(fetcher.fetch(server.origin() + "/p").page, "page");
  EXPECT_EQ(server.count("/robots.txt"), 4u);

  // Every refresh fails from now on: the rules read last are kept. The page that asked waits for
  // its host's next turn, as after any busy answer.
  status = 500;
  for (int day = 1; day < 30; ++day) {
    SCOPED_TRACE(day);
    clock.advance(24h);
    EXPECT_TRUE(fetcher.fetch(server.origin() + "/secret").waits);
    clock.advance(*permitted_at(fetcher, key) - clock.monotonic);
    EXPECT_EQ(fetcher.fetch(server.origin() + "/secret").page, std::unexpected(key + "/robots.txt asks that /secret not be read"));
    EXPECT_EQ(fetcher.fetch(server.origin() + "/p").page, "page");
  }
  clock.advance(24h);
  EXPECT_EQ(fetcher.fetch(server.origin() + "/p").page,
            std::unexpected(server.origin() + "/p: " + key + "/robots.txt could not be read (500)"));
  EXPECT_EQ(server.count("/robots.txt"), 4u + 30u);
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
  EXPECT_EQ(waits_after({{429, "100000"}}), W{120s});
}

// Busy answers without a Retry-After double the delay, one after another, to the ceiling; a 2xx
// answer ends the run, and an answer of another kind neither ends nor lengthens it.
TEST(FetcherPoliteness, BusyAnswersBackOff) {
  using W = std::vector<std::chrono::nanoseconds>;
  EXPECT_EQ(waits_after({{429, ""}, {503, ""}, {404, ""}, {429, ""}, {200, ""}, {503, ""}}),
            (W{2s, 4s, 1s, 8s, 1s, 2s}));
  std::vector<Asked> many(9, Asked{429, ""});
  EXPECT_EQ(waits_after(many).back(), 120s);
}

}  // namespace
}  // namespace pellam
