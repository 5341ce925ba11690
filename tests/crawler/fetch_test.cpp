// SPDX-License-Identifier: Apache-2.0
#include "fetch.h"

#include <atomic>
#include <fstream>
#include <memory>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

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

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

Fetcher make_fetcher(Clock& clock = system_clock()) {
  auto fetcher = Fetcher::create(AGENT, clock);
  EXPECT_TRUE(fetcher) << fetcher.error();
  return std::move(*fetcher);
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
    auto fetcher = Fetcher::create(c.agent);
    if (c.ok) {
      ASSERT_TRUE(fetcher) << fetcher.error();
      EXPECT_EQ(fetcher->token(), c.token_or_message);
    } else {
      ASSERT_FALSE(fetcher);
      EXPECT_EQ(fetcher.error(), c.token_or_message);
    }
  }
}

TEST(MediaType, Cases) {
  EXPECT_EQ(detail::media_type_of("Text/HTML; charset=UTF-8"), "text/html");
  EXPECT_EQ(detail::media_type_of(" application/XHTML+xml ;x"), "application/xhtml+xml");
  EXPECT_EQ(detail::media_type_of("text/h\xc3\xa9ml"), "");
  EXPECT_EQ(detail::media_type_of("text/html\x01"), "");
  EXPECT_TRUE(is_page_type(""));
  EXPECT_FALSE(is_page_type("application/pdf"));
  EXPECT_FALSE(is_page_type("text/css"));
  EXPECT_TRUE(is_robots_type("text/html"));
  EXPECT_FALSE(is_robots_type("application/octet-stream"));
}

// ---- one GET through the agent, against real loopback servers ----

class AgentTest : public ::testing::Test {
 protected:
  LoopbackServer server;
  Fetcher fetcher = make_fetcher();
  std::expected<std::string, std::string> get(const std::string& path) {
    return fetcher.agent().get(server.origin() + path, is_page_type);
  }
};

TEST_F(AgentTest, RequestHeaders) {
  server.page("/p", "<p>hello</p>");
  EXPECT_EQ(get("/p"), "<p>hello</p>");
  auto request = server.requests().back();
  EXPECT_EQ(request.headers["user-agent"], AGENT);
  EXPECT_EQ(request.headers["accept"], "*/*");
  EXPECT_FALSE(request.headers.contains("accept-encoding"));
  EXPECT_EQ(request.version, "HTTP/1.1");
}

TEST_F(AgentTest, StatusBeforeMediaType) {
  server.page("/missing", "<p>no</p>", "text/html", 404);
  server.page("/pdf", "%PDF", "application/pdf");
  server.page("/error", "{}", "application/json", 500);
  server.page("/xhtml", "<p/>", "Application/XHTML+XML; charset=utf-8");
  const std::string o = server.origin();
  EXPECT_EQ(get("/missing"), std::unexpected(o + "/missing: 404"));
  EXPECT_EQ(get("/pdf"), std::unexpected(o + "/pdf: application/pdf is not what was asked for"));
  EXPECT_EQ(get("/error"), std::unexpected(o + "/error: 500"));
  EXPECT_EQ(get("/xhtml"), "<p/>");
}

TEST_F(AgentTest, Redirects) {
  server.redirect("/moved", "/p");
  server.page("/p", "<p>here</p>");
  EXPECT_EQ(get("/moved"), "<p>here</p>");
  for (int i = 0; i < 6; ++i) server.redirect(fmt::format("/r{}", i), fmt::format("/r{}", i + 1));
  server.page("/r6", "end");
  server.page("/r5-ok", "ok");
  EXPECT_EQ(get("/r1"), "end");  // five redirects
  const auto six = get("/r0");
  ASSERT_FALSE(six);
  EXPECT_TRUE(six.error().starts_with(server.origin() + "/r0: ")) << six.error();
  EXPECT_NE(six.error().find("redirects"), std::string::npos) << six.error();
  server.redirect("/loop", "/loop");
  EXPECT_FALSE(get("/loop"));
  server.redirect("/file", "file:///etc/passwd");
  const auto file = get("/file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().find("root:"), std::string::npos);
  EXPECT_TRUE(file.error().starts_with(server.origin() + "/file: ")) << file.error();
  // A redirect without a Location is not followed, and keeps its status as its reason.
  server.on("/nowhere", [](const httplib::Request&, httplib::Response& res) { res.status = 302; });
  EXPECT_EQ(get("/nowhere"), std::unexpected(server.origin() + "/nowhere: 302"));
}

// A redirect's body is let through under the same bounds as a refused one's, then the redirect
// is followed: an endless one costs a closed connection, not thirty seconds of download.
TEST_F(AgentTest, ARedirectsEndlessBodyIsBounded) {
  // Shared with the server's thread, which may write a last block after the test has its answer.
  const auto sent = std::make_shared<std::atomic<std::size_t>>(0);
  server.on("/endless", [sent](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/p");
    res.set_chunked_content_provider("text/html", [sent](std::size_t offset, httplib::DataSink& sink) {
      *sent = offset;
      const std::string block(65536, 'x');
      return sink.write(block.data(), block.size());
    });
  });
  server.page("/p", "<p>here</p>");
  EXPECT_EQ(get("/endless"), "<p>here</p>");
  EXPECT_LT(sent->load(), std::size_t{64} << 20);  // unbounded, loopback carries gigabytes
}

// Only the address decided on is ever requested. One holding a control character (a NUL from
// "&#0;" would cut it short in libcurl's hands) is not requested at all: here the cut address
// is one that robots.txt refuses, and it never reaches the server.
TEST(FetcherFetch, AnAddressWithAControlCharacterIsNotRequested) {
  LoopbackServer server;
  server.page("/robots.txt", "User-agent: *\nDisallow: /secret$\n", "text/plain");
  server.page("/secret", "<p>kept to itself</p>");
  Fetcher fetcher = make_fetcher();
  for (const std::string& path : {std::string("/secret\0x", 9), std::string("/a\r\nb"),
                                  std::string("/a\x7f")}) {
    const std::string address = server.origin() + path;
    EXPECT_EQ(fetcher.fetch(address), std::unexpected(address + ": the address holds a control character"));
  }
  EXPECT_EQ(server.count("/secret"), 0u);
}

TEST_F(AgentTest, BodyLimitAndUtf8) {
  server.page("/under", std::string(BODY_LIMIT - 1, 'a'), "text/plain");
  server.page("/at", std::string(BODY_LIMIT, 'a'), "text/plain");
  server.on("/chunked", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= 3 * BODY_LIMIT) {
        sink.done();
        return true;
      }
      const std::string chunk(65536, 'c');
      return sink.write(chunk.data(), chunk.size());
    });
  });
  server.page("/latin1", "caf\xe9", "text/html; charset=iso-8859-1");
  const auto under = get("/under");
  ASSERT_TRUE(under) << under.error();
  EXPECT_EQ(under->size(), BODY_LIMIT - 1);
  EXPECT_EQ(get("/at"), std::unexpected(server.origin() + "/at: the body reached the limit of 4194304 bytes"));
  EXPECT_EQ(get("/chunked"),
            std::unexpected(server.origin() + "/chunked: the body reached the limit of 4194304 bytes"));
  EXPECT_EQ(get("/latin1"), std::unexpected(server.origin() + "/latin1: stream did not contain valid UTF-8"));
  server.page("/after", "fine");
  EXPECT_EQ(get("/after"), "fine");  // the agent is fine after every failure
}

std::string raw_answer(const std::string& response) {
  RawServer raw([&](int fd) {
    support::read_head(fd);
    support::send_all(fd, response);
  });
  auto fetcher = make_fetcher();
  auto result = fetcher.agent().get(raw.origin() + "/x", is_page_type);
  return result ? "body:" + *result : result.error();
}

TEST(AgentRaw, HostileAndOddResponses) {
  const std::string origin_prefix = "http://127.0.0.1:";
  // No Content-Type at all: an empty media type, accepted.
  EXPECT_EQ(raw_answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi"), "body:hi");
  // The first Content-Type of the final response counts.
  EXPECT_EQ(raw_answer("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Type: text/html\r\n"
                       "Content-Length: 2\r\nConnection: close\r\n\r\nhi")
                .ends_with(": image/png is not what was asked for"),
            true);
  // An empty 200 body is a page.
  EXPECT_EQ(raw_answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"), "body:");
  // Garbage, a reset and a huge header block each give one reason.
  for (const std::string& response :
       {std::string("garbage\r\n\r\n"), std::string(""),
        "HTTP/1.1 200 OK\r\nX-Big: " + std::string(300000, 'h') + "\r\n\r\n"}) {
    const std::string reason = raw_answer(response);
    EXPECT_TRUE(reason.starts_with(origin_prefix)) << reason;
    EXPECT_FALSE(reason.starts_with("body:"));
  }
  // A header line past libcurl's limit says so, not that memory ran out.
  const std::string long_header =
      raw_answer("HTTP/1.1 200 OK\r\nX-Big: " + std::string(1 << 20, 'h') + "\r\n\r\n");
  EXPECT_TRUE(long_header.ends_with(": a response header is too long")) << long_header.substr(0, 200);
}

// A raw server that answers each request on its own connection with `answer(path)`.
RawServer raw_by_path(std::function<std::string(const std::string& path)> answer) {
  return RawServer([answer = std::move(answer)](int fd) {
    const std::string head = support::read_head(fd);
    const std::size_t from = head.find(' ') + 1;
    support::send_all(fd, answer(head.substr(from, head.find(' ', from) - from)));
  });
}

// A status line is only ever the first line of a response's header block: a later header line
// that begins with "HTTP/" and holds a colon is a header like any other, and resets nothing.
TEST(AgentRaw, AHeaderThatLooksLikeAStatusLineIsAHeader) {
  EXPECT_TRUE(raw_answer("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nHTTP/1.1: 200 OK\r\n"
                         "Content-Length: 2\r\nConnection: close\r\n\r\n{}")
                  .ends_with("/x: application/json is not what was asked for"));
  RawServer raw = raw_by_path([](const std::string& path) -> std::string {
    if (path == "/x")
      return "HTTP/1.1 302 Found\r\nLocation: /json\r\nHTTP/x: y\r\nContent-Length: 0\r\n"
             "Connection: close\r\n\r\n";
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 4\r\nConnection: close\r\n\r\n"
           "json";
  });
  EXPECT_EQ(make_fetcher().agent().get(raw.origin() + "/x", is_page_type), "json");
  // Interim responses still come before the final one, and trailers after its body change nothing.
  EXPECT_EQ(raw_answer("HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\nHTTP/1.1 200 OK\r\n"
                       "Content-Type: text/html\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                       "2\r\nhi\r\n0\r\nContent-Type: image/png\r\n\r\n"),
            "body:hi");
}

// Only the host decided on is requested. libcurl reads an IPv4 address with fewer than four
// parts, in hex or octal, with leading zeros or as one number as its dotted form, and decodes
// percent-escapes in a host; every such address names another host than the one the crawl
// decided on (its scope, robots rules and politeness), so it is never requested.
TEST(FetcherFetch, AHostReadOtherwiseIsNotRequested) {
  LoopbackServer server;
  server.page("/p", "<p>here</p>");
  Fetcher fetcher = make_fetcher();
  const std::string port = std::to_string(server.port());
  for (const std::string_view host : {"127.1", "2130706433", "0x7f.1", "0177.0.0.1", "127.0.1",
                                      "0x7F000001", "127.000.0.1", "%31%32%37.0.0.1", "[0:0::1]"}) {
    const std::string address = fmt::format("http://{}:{}/p", host, port);
    EXPECT_EQ(fetcher.fetch(address), std::unexpected(address + ": the host is a numeric address in an unusual form"));
  }
  const std::string escaped = "http://%6cocalhost:" + port + "/p";
  EXPECT_EQ(fetcher.fetch(escaped), std::unexpected(escaped + ": the host would not be requested as it is written"));
  EXPECT_TRUE(server.requests().empty());  // not even a robots file
  EXPECT_EQ(fetcher.fetch(server.origin() + "/p"), "<p>here</p>");
  const auto named = fetcher.fetch(server.origin("localhost") + "/p");
  EXPECT_EQ(named, "<p>here</p>") << (named ? "" : named.error());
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
    EXPECT_EQ(fetcher.fetch(address), std::unexpected(address + ": the port would not be requested as it is written"));
  }
  EXPECT_TRUE(server.requests().empty());  // not even a robots file
  EXPECT_EQ(fetcher.fetch(server.origin() + "/p"), "<p>here</p>");
  EXPECT_EQ(server.count("/p"), 1u);
}

TEST(AgentTls, BuiltInRootsRefuseALocalCertificateUntilItIsTrusted) {
  support::TempDir dir;
  const auto [cert, key] = support::make_certificate(dir.path());
  LoopbackServer server(cert, key);
  server.page("/p", "secure");
  auto fetcher = make_fetcher();
  EXPECT_EQ(fetcher.agent().get(server.origin("localhost") + "/p", is_page_type),
            std::unexpected(server.origin("localhost") +
                            "/p: SSL certificate problem: self-signed certificate"));
  fetcher.agent().trust_test_root(read_file(cert));
  EXPECT_EQ(fetcher.agent().get(server.origin("localhost") + "/p", is_page_type), "secure");
  // Trust is per agent: another agent still refuses the certificate.
  EXPECT_FALSE(make_fetcher().agent().get(server.origin("localhost") + "/p", is_page_type));
}

TEST(AgentTls, ASecondConnectionResumesTheSession) {
  support::TempDir dir;
  const auto [cert, key] = support::make_certificate(dir.path());
  LoopbackServer server(cert, key);
  server.on("/close", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Connection", "close");
    res.set_content("bye", "text/plain");
  });
  auto fetcher = make_fetcher();
  fetcher.agent().trust_test_root(read_file(cert));
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(fetcher.agent().get(server.origin("localhost") + "/close", is_page_type), "bye");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(server.connections(), 2u);
  EXPECT_FALSE(requests[0].resumed);
  EXPECT_TRUE(requests[1].resumed);
}

TEST(AgentTimeout, TheDefaultIsThirtySeconds) { EXPECT_EQ(make_fetcher().agent().time_limit(), 30s); }

// The whole request is held to the agent's time limit, however slowly the body keeps coming.
TEST(AgentTimeout, ADrippingBodyEndsAtTheTimeLimit) {
  RawServer raw([](int fd) {
    support::read_head(fd);
    support::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1000\r\n\r\n");
    for (int i = 0; i < 100 && support::send_all(fd, "x"); ++i) std::this_thread::sleep_for(100ms);
  });
  auto fetcher = make_fetcher();
  fetcher.agent().set_time_limit(1500ms);
  const auto start = std::chrono::steady_clock::now();
  const auto result = fetcher.agent().get(raw.origin() + "/drip", is_page_type);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 8s);  // the body alone would take ten
}

// A time-out over several hops reports the whole request's time, as a single request's does:
// here the first hop takes 900 ms and the second drips until the 1,500 ms are gone.
TEST(AgentTimeout, ATimeOutOverRedirectsGivesTheWholeTime) {
  RawServer raw([](int fd) {
    const std::string head = support::read_head(fd);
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
  const auto result = fetcher.agent().get(raw.origin() + "/first", is_page_type);
  ASSERT_FALSE(result);
  const std::string_view said = " timed out after ";
  const std::size_t at = result.error().find(said);
  ASSERT_NE(at, std::string::npos) << result.error();
  EXPECT_GE(std::stol(result.error().substr(at + said.size())), 1400) << result.error();
  EXPECT_NE(result.error().find(" milliseconds"), std::string::npos) << result.error();
}

// ---- robots and politeness through the fetcher ----

// The instant before which the host of key `host` must not be asked again, by its id.
std::optional<Instant> permitted_at(const Fetcher& fetcher, std::string_view host) {
  const auto id = fetcher.hosts().find(host);
  return id ? fetcher.permitted_at(*id) : std::nullopt;
}

TEST(FetcherRobots, ReadOncePerHostAndObeyed) {
  LoopbackServer server;
  server.page("/robots.txt", "User-agent: *\nDisallow: /private\nCrawl-delay: 10\n",
              "text/plain; charset=utf-8");
  server.page("/ok", "<p>fine</p>");
  support::FakeClock clock;
  auto fetcher = make_fetcher(clock);
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(permitted_at(fetcher, host), std::nullopt);
  EXPECT_EQ(fetcher.fetch(server.origin() + "/private/page"),
            std::unexpected(host + "/robots.txt asks that /private/page not be read"));
  EXPECT_EQ(permitted_at(fetcher, host), clock.monotonic + 10s);  // set by the robots request
  EXPECT_EQ(fetcher.fetch(server.origin() + "/ok"), "<p>fine</p>");
  EXPECT_EQ(fetcher.fetch(server.origin() + "/missing"), std::unexpected(server.origin() + "/missing: 404"));
  // The same through an address's parts and its host's id, as the crawl fetches.
  const std::string refused = server.origin() + "/private/other";
  const std::uint32_t id = *fetcher.hosts().find(host);
  EXPECT_EQ(fetcher.fetch(*normal_view(refused), id),
            std::unexpected(host + "/robots.txt asks that /private/other not be read"));
  const std::string ok = server.origin() + "/ok";
  EXPECT_EQ(fetcher.fetch(*normal_view(ok), id), "<p>fine</p>");
  EXPECT_EQ(server.count("/robots.txt"), 1u);
  EXPECT_EQ(server.count("/private/page"), 0u);
}

TEST(FetcherRobots, FailuresMeanNoRules) {
  for (const auto& [status, type] : std::vector<std::pair<int, std::string>>{
           {404, "text/plain"}, {403, "text/plain"}, {500, "text/plain"}, {200, "application/octet-stream"}}) {
    SCOPED_TRACE(status);
    LoopbackServer server;
    server.page("/robots.txt", "User-agent: *\nDisallow: /\n", type, status);
    server.page("/p", "page");
    auto fetcher = make_fetcher();
    EXPECT_EQ(fetcher.fetch(server.origin() + "/p"), "page");
  }
}

TEST(FetcherRobots, ARobotsFileOfFourMebibytesIsNoRules) {
  LoopbackServer server;
  server.page("/robots.txt", "User-agent: *\nDisallow: /\n" + std::string(BODY_LIMIT, '#'), "text/plain");
  server.page("/p", "page");
  auto fetcher = make_fetcher();
  EXPECT_EQ(fetcher.fetch(server.origin() + "/p"), "page");
}

TEST(FetcherRobots, ChecksBeforeAnyRequest) {
  auto fetcher = make_fetcher();
  EXPECT_EQ(fetcher.fetch("no address"), std::unexpected("no address is not a URL"));
  EXPECT_EQ(fetcher.fetch("FTP://h.test/x"), std::unexpected("ftp is not a scheme this fetches"));
  EXPECT_EQ(fetcher.hosts().size(), 0u);  // neither is a host of the crawl
}

// An address given as text whose host is new, when the run's host table can keep no more hosts,
// is refused before any request, and the table keeps what it had.
TEST(FetcherRobots, ANewHostBeyondTheHostTableIsRefused) {
  auto hosts = std::make_shared<HostTable>(1);  // one block of host keys
  auto fetcher = Fetcher::create(AGENT, system_clock(), hosts);
  ASSERT_TRUE(fetcher);
  ASSERT_TRUE(hosts->id_of(std::string(40000, 'a') + ".test"));
  const std::string address = "http://" + std::string(40000, 'b') + ".test/";
  EXPECT_EQ(fetcher->fetch(address), std::unexpected(address + ": its host is new, and no more hosts can be kept"));
  EXPECT_EQ(hosts->size(), 1u);
}

TEST(SetNextAllowed, FiveTimesTheRequestWithinItsBounds) {
  LoopbackServer server;
  server.page("/robots.txt", "", "text/plain", 404);
  support::FakeClock clock;
  auto fetcher = make_fetcher(clock);
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  ASSERT_TRUE(fetcher.may(server.origin() + "/"));
  const std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds> cases[] = {
      {3s, 15s}, {30s, 120s}, {100ms, 1s}, {0s, 1s}};
  const std::uint32_t id = *fetcher.hosts().find(host);
  for (const auto& [took, delay] : cases) {
    fetcher.set_next_allowed(id, took);
    EXPECT_EQ(fetcher.permitted_at(id), clock.monotonic + delay);
  }
  fetcher.set_next_allowed(id + 1, 3s);  // a host never tested
  EXPECT_EQ(fetcher.permitted_at(id + 1), std::nullopt);
}

}  // namespace
}  // namespace pellam

namespace pellam {
namespace {

int free_port() {
  support::RawServer probe([](int) {});
  return probe.port();
}

// A real forward proxy (tinyproxy) on loopback; requests through it carry its Via header.
class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::system("command -v tinyproxy >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tinyproxy";
    port_ = free_port();
    const std::string conf = dir_.write(
        "tinyproxy.conf", fmt::format("Port {}\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\n"
                                      "MaxClients 10\nLogLevel Info\nViaProxyName \"pellamproxy\"\n",
                                      port_));
    proxy_ = std::make_unique<support::Child>(
        std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", conf});
    // Wait until it accepts connections.
    for (int i = 0; i < 100; ++i) {
      httplib::Client probe("127.0.0.1", port_);
      if (probe.Get("/")) break;
      std::this_thread::sleep_for(50ms);
    }
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                             "http_proxy", "NO_PROXY", "no_proxy"})
      ::unsetenv(name);
  }
  void TearDown() override {
    for (const char* name : {"ALL_PROXY", "HTTP_PROXY", "http_proxy", "NO_PROXY"}) ::unsetenv(name);
  }
  bool went_through_proxy(const std::string& proxy_variable, const std::string& no_proxy = "") {
    ::setenv(proxy_variable.c_str(), fmt::format("http://127.0.0.1:{}", port_).c_str(), 1);
    if (!no_proxy.empty()) ::setenv("NO_PROXY", no_proxy.c_str(), 1);
    server_.page("/p", "page");
    auto fetcher = make_fetcher();
    EXPECT_EQ(fetcher.agent().get(server_.origin() + "/p", is_page_type), "page");
    const auto request = server_.requests().back();
    ::unsetenv(proxy_variable.c_str());
    ::unsetenv("NO_PROXY");
    return request.headers.contains("via");
  }
  support::TempDir dir_;
  int port_ = 0;
  std::unique_ptr<support::Child> proxy_;
  LoopbackServer server_;
};

TEST_F(ProxyTest, EnvironmentNamesTheProxy) {
  EXPECT_TRUE(went_through_proxy("HTTP_PROXY"));
  EXPECT_TRUE(went_through_proxy("ALL_PROXY"));
  EXPECT_TRUE(went_through_proxy("http_proxy"));
  EXPECT_FALSE(went_through_proxy("HTTP_PROXY", "127.0.0.1"));
  auto direct = make_fetcher();
  server_.page("/d", "direct");
  EXPECT_EQ(direct.agent().get(server_.origin() + "/d", is_page_type), "direct");
  EXPECT_FALSE(server_.requests().back().headers.contains("via"));
}

TEST(Proxy, CredentialsNeverReachAReason) {
  const int closed = free_port();
  ::setenv("HTTP_PROXY", fmt::format("http://crawler:s3cr3t@127.0.0.1:{}", closed).c_str(), 1);
  auto fetcher = make_fetcher();
  ::unsetenv("HTTP_PROXY");
  const auto result = fetcher.agent().get("http://site.localhost/p", is_page_type);
  ASSERT_FALSE(result.has_value());
  // The request went to the proxy's port, and the reason shows it without the password.
  EXPECT_NE(result.error().find(fmt::format("port {}", closed)), std::string::npos) << result.error();
  EXPECT_EQ(result.error().find("s3cr3t"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace pellam
