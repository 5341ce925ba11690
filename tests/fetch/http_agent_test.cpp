// SPDX-License-Identifier: Apache-2.0
#include "http_agent.h"

#include <atomic>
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
#include "process.h"
#include "servers.h"

namespace pellam {
namespace {

using namespace std::chrono_literals;
using support::LoopbackServer;
using support::RawServer;

constexpr std::string_view AGENT = support::TEST_AGENT;  // every server checks it

HttpAgent make_agent() {
  auto agent = HttpAgent::create(std::string(AGENT));
  EXPECT_TRUE(agent) << agent.error();
  return std::move(*agent);
}

// The body of one GET of `address` through `agent`, or the reason there is none.
std::expected<std::string, std::string> get_body(HttpAgent& agent, const std::string& address) {
  return agent.get(address, is_page_type).body;
}

// ---- one GET through the agent, against real loopback servers ----

class AgentTest : public ::testing::Test {
 protected:
  LoopbackServer server;
  HttpAgent agent = make_agent();
  std::expected<std::string, std::string> get(const std::string& path) {
    return get_body(agent, server.origin() + path);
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

// The agent follows no redirect: the Location comes back, as written, for the fetcher to decide
// on, and the answer's status is its reason when it is not followed.
TEST_F(AgentTest, ARedirectIsHandedBack) {
  server.redirect("/moved", "../p?x", 302);
  server.page("/p", "<p>here</p>");
  const Response moved = agent.get(server.origin() + "/moved", is_page_type);
  EXPECT_EQ(moved.status, 302);
  EXPECT_EQ(moved.location, "../p?x");
  EXPECT_EQ(moved.body, std::unexpected(server.origin() + "/moved: 302"));
  EXPECT_EQ(server.count("/p"), 0u);
  // A redirect without a Location is a final answer like any other.
  server.on("/nowhere", [](const httplib::Request&, httplib::Response& res) { res.status = 302; });
  const Response nowhere = agent.get(server.origin() + "/nowhere", is_page_type);
  EXPECT_EQ(nowhere.location, std::nullopt);
  EXPECT_EQ(nowhere.body, std::unexpected(server.origin() + "/nowhere: 302"));
}

// A redirect's body is let through under the same bounds as a refused one's: an endless one
// costs a closed connection, not thirty seconds of download.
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
  EXPECT_EQ(agent.get(server.origin() + "/endless", is_page_type).location, "/p");
  EXPECT_LT(sent->load(), std::size_t{64} << 20);  // unbounded, loopback carries gigabytes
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
  auto agent = make_agent();
  auto result = get_body(agent, raw.origin() + "/x");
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
  // A response cut off within its header is a failed transfer, not an empty page: libcurl itself
  // takes the status line alone as a whole response.
  for (const std::string& response :
       {std::string("HTTP/1.1 200 OK\r\n"), std::string("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n")}) {
    SCOPED_TRACE(response);
    EXPECT_TRUE(raw_answer(response).ends_with("/x: the response ended before its header did")) << raw_answer(response);
  }
  // A header line past libcurl's limit says so, not that memory ran out.
  const std::string long_header =
      raw_answer("HTTP/1.1 200 OK\r\nX-Big: " + std::string(1 << 20, 'h') + "\r\n\r\n");
  EXPECT_TRUE(long_header.ends_with(": a response header is too long")) << long_header.substr(0, 200);
}

// A status line is only ever the first line of a response's header block: a later header line
// that begins with "HTTP/" and holds a colon is a header like any other, and resets nothing.
TEST(AgentRaw, AHeaderThatLooksLikeAStatusLineIsAHeader) {
  EXPECT_TRUE(raw_answer("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nHTTP/1.1: 200 OK\r\n"
                         "Content-Length: 2\r\nConnection: close\r\n\r\n{}")
                  .ends_with("/x: application/json is not what was asked for"));
  RawServer raw([](int fd) {
    support::read_head(fd);
    support::send_all(fd, "HTTP/1.1 302 Found\r\nLocation: /json\r\nHTTP/x: y\r\nContent-Length: 0\r\n"
                          "Connection: close\r\n\r\n");
  });
  EXPECT_EQ(make_agent().get(raw.origin() + "/x", is_page_type).location, "/json");
  // Interim responses still come before the final one, and trailers after its body change nothing.
  EXPECT_EQ(raw_answer("HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\nHTTP/1.1 200 OK\r\n"
                       "Content-Type: text/html\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                       "2\r\nhi\r\n0\r\nContent-Type: image/png\r\n\r\n"),
            "body:hi");
}

TEST(AgentTls, BuiltInRootsRefuseALocalCertificateUntilItIsTrusted) {
  support::TempDir dir;
  const auto [cert, key] = support::make_certificate(dir.path());
  LoopbackServer server(cert, key);
  server.page("/p", "secure");
  auto agent = make_agent();
  EXPECT_EQ(agent.get(server.origin("localhost") + "/p", is_page_type).body,
            std::unexpected(server.origin("localhost") +
                            "/p: SSL certificate problem: self-signed certificate"));
  agent.trust_test_root(support::read_file(cert));
  EXPECT_EQ(agent.get(server.origin("localhost") + "/p", is_page_type).body, "secure");
  // Trust is per agent: another agent still refuses the certificate.
  EXPECT_FALSE(make_agent().get(server.origin("localhost") + "/p", is_page_type).body);
}

TEST(AgentTls, ASecondConnectionResumesTheSession) {
  support::TempDir dir;
  const auto [cert, key] = support::make_certificate(dir.path());
  LoopbackServer server(cert, key);
  server.on("/close", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Connection", "close");
    res.set_content("bye", "text/plain");
  });
  auto agent = make_agent();
  agent.trust_test_root(support::read_file(cert));
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(agent.get(server.origin("localhost") + "/close", is_page_type).body, "bye");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(server.connections(), 2u);
  EXPECT_FALSE(requests[0].resumed);
  EXPECT_TRUE(requests[1].resumed);
}

TEST(AgentTimeout, TheDefaultIsThirtySeconds) { EXPECT_EQ(make_agent().time_limit(), 30s); }

// A clock that moves a second each time it is read.
class SteppingClock final : public Clock {
 public:
  Instant monotonic_now() override { return now_ += 1s; }
  WallTime wall_now() override { return WallTime{}; }
  void sleep_for(std::chrono::nanoseconds) override {}
  bool sleep_watching(std::chrono::nanoseconds, int) override { return false; }

 private:
  Instant now_{};
};

// The agent's own deadlines are the clock's: a refused body that stalls is let through only until
// its drain time is up on the agent's clock. On a clock that stands still it never is, and the
// transfer ends when the server closes; on one that moves a second a reading, at once.
TEST(AgentTimeout, TheDrainDeadlineIsTheClocks) {
  RawServer raw([](int fd) {
    support::read_head(fd);
    support::send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 1000\r\n\r\nnot here");
    std::this_thread::sleep_for(1500ms);
  });
  support::FakeClock still;
  SteppingClock stepping;
  for (Clock* clock : std::initializer_list<Clock*>{&still, &stepping}) {
    auto agent = HttpAgent::create(std::string(AGENT), *clock);
    ASSERT_TRUE(agent);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(agent->get(raw.origin() + "/x", is_page_type).body, std::unexpected(raw.origin() + "/x: 404"));
    const auto took = std::chrono::steady_clock::now() - began;
    if (clock == &still) EXPECT_GE(took, 1400ms);
    else EXPECT_LT(took, 1000ms);
  }
}

// The whole request is held to the agent's time limit, however slowly the body keeps coming.
TEST(AgentTimeout, ADrippingBodyEndsAtTheTimeLimit) {
  RawServer raw([](int fd) {
    support::read_head(fd);
    support::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1000\r\n\r\n");
    for (int i = 0; i < 100 && support::send_all(fd, "x"); ++i) std::this_thread::sleep_for(100ms);
  });
  auto agent = make_agent();
  agent.set_time_limit(1500ms);
  const auto start = std::chrono::steady_clock::now();
  const auto result = agent.get(raw.origin() + "/drip", is_page_type).body;
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 8s);  // the body alone would take ten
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
    auto agent = make_agent();
    EXPECT_EQ(agent.get(server_.origin() + "/p", is_page_type).body, "page");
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
  auto direct = make_agent();
  server_.page("/d", "direct");
  EXPECT_EQ(direct.get(server_.origin() + "/d", is_page_type).body, "direct");
  EXPECT_FALSE(server_.requests().back().headers.contains("via"));
}

TEST(Proxy, CredentialsNeverReachAReason) {
  const int closed = free_port();
  ::setenv("HTTP_PROXY", fmt::format("http://crawler:s3cr3t@127.0.0.1:{}", closed).c_str(), 1);
  auto agent = make_agent();
  ::unsetenv("HTTP_PROXY");
  const auto result = agent.get("http://site.localhost/p", is_page_type).body;
  ASSERT_FALSE(result.has_value());
  // The request went to the proxy's port, and the reason shows it without the password.
  EXPECT_NE(result.error().find(fmt::format("port {}", closed)), std::string::npos) << result.error();
  EXPECT_EQ(result.error().find("s3cr3t"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace pellam
