// SPDX-License-Identifier: Apache-2.0
// The adapter as the host sees it: started with the handshake against the sample web on
// loopback, its records read line by line, the server's log checked, and stopped by its pid.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "process.h"

namespace pellam {
namespace {

using namespace std::chrono_literals;
using support::Child;
using support::TempDir;

const std::string HELLO =
    "{\"t\":\"hello\",\"interface\":1,\"adapter\":\"tarvex/web\",\"ends\":false,\"divisible\":true,"
    "\"address_space\":\"global\",\"indexing\":{\"mode\":\"keywords\",\"terms\":15},"
    "\"catalog_version\":\"web-1\"}";
constexpr const char* AGENT = "PellamTest/1.0 (+https://pellam.localhost/about)";

struct LogLine {
  double seconds;
  std::string host, path;
  int status;
  int client_port;      // tells the connections apart
  std::string session;  // plain, full or resumed
  std::size_t bytes;
  std::string agent;
};

// The sample web server, on a port of its own, logging into a temporary folder.
class SampleWeb {
 public:
  explicit SampleWeb(int generated = 0,
                     const std::string& root = std::string(PELLAM_SOURCE_DIR) + "/sample-web")
      : server_({PELLAM_SAMPLE_WEB, "--root", root, "--log", dir_.path() + "/requests.log",
                 "--generated", std::to_string(generated)}) {
    const auto first = server_.read_line(10s);
    if (!first || !first->starts_with("port ")) throw std::runtime_error("sample web did not start");
    port_ = std::stoi(first->substr(5));
  }
  int port() const { return port_; }
  std::string config(const std::string& seeds, const std::string& extra = "") const {
    return dir_.write("corpus.toml",
                      fmt::format("corpus = \"test\"\nseeds = [{}]\nallow = [\"*.localhost\"]\n"
                                  "deny = [\"outside.localhost\"]\nuser_agent = \"{}\"\n{}",
                                  seeds, AGENT, extra));
  }
  std::string seed(const std::string& host) const {
    return fmt::format("\"http://{}:{}/\"", host, port_);
  }
  std::vector<LogLine> log() const {
    std::vector<LogLine> lines;
    std::ifstream in(dir_.path() + "/requests.log");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      LogLine l;
      long long micros;
      fields >> micros >> l.host >> l.path >> l.status >> l.client_port >> l.session >> l.bytes;
      std::getline(fields >> std::ws, l.agent);
      l.seconds = static_cast<double>(micros) / 1e6;
      lines.push_back(l);
    }
    return lines;
  }

 private:
  TempDir dir_;
  Child server_;
  int port_ = 0;
};

std::unique_ptr<Child> start_pellam(const std::string& config) {
  return std::make_unique<Child>(
      std::vector<std::string>{PELLAM_BINARY, "--tarvex-interface", "1", "--config", config});
}

TEST(CrawlProcess, TheSampleWeb) {
  SampleWeb web;
  auto pellam = start_pellam(web.config(web.seed("alpha.localhost")));
  ASSERT_EQ(pellam->read_line(10s), HELLO);
  const std::string a = fmt::format("http://alpha.localhost:{}", web.port());
  const std::string b = fmt::format("http://beta.localhost:{}", web.port());
  const std::string g = fmt::format("http://gamma.localhost:{}", web.port());
  const std::map<std::string, std::string> expected = {
      {a + "/", "doc"},
      {a + "/about.html", "doc"},
      {a + "/article.html", "doc"},
      {a + "/old.html", a + "/old.html: it redirects to " + a + "/about.html"},
      {a + "/short.html", "36 characters of text"},
      {a + "/files/report.pdf", a + "/files/report.pdf: application/pdf is not what was asked for"},
      {a + "/missing.html", a + "/missing.html: 404"},
      {a + "/private/secret.html",
       fmt::format("alpha.localhost:{}/robots.txt asks that /private/secret.html not be read", web.port())},
      {b + "/", "doc"},
      {b + "/counts.html", "doc"},
      {b + "/notes.txt", "doc"},
      {g + "/", "doc"},
      {g + "/schedule.html", "48 characters of text"},
  };
  std::map<std::string, std::string> seen;
  std::map<std::string, nlohmann::json> docs;
  while (seen.size() < expected.size()) {
    const auto line = pellam->read_line(60s);
    ASSERT_TRUE(line) << "the crawl stalled after " << seen.size() << " records";
    ASSERT_NE(*line, HELLO) << "hello written twice";
    const auto record = nlohmann::json::parse(*line);
    const std::string address = record.at("address");
    ASSERT_FALSE(seen.contains(address)) << "reported twice: " << address;
    if (record.at("t") == "doc") {
      seen[address] = "doc";
      docs[address] = record;
      EXPECT_EQ(record.at("url"), address);
    } else {
      ASSERT_EQ(record.at("t"), "skip") << *line;
      seen[address] = record.at("reason");
    }
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(docs[a + "/article.html"].at("title"), "Winter compost, explained");
  EXPECT_EQ(docs[a + "/article.html"].at("text"),
            "Winter compost, explained\nCompost does not stop in winter; it only slows down. A "
            "well-built heap keeps warm at its centre even when frost covers the beds, so long as it "
            "holds enough green material and is turned once a month.\nCover the heap with old carpet "
            "or straw, keep adding kitchen scraps, and by March you will have dark, crumbly soil "
            "ready for the first sowings & transplants.");
  EXPECT_FALSE(docs[b + "/notes.txt"].contains("title"));

  // Idle, not ended: nothing more is written, and the process lives on.
  EXPECT_EQ(pellam->read_line(3s), std::nullopt);
  EXPECT_TRUE(pellam->running());
  pellam->kill();

  // From the server's side: our agent on every request, one robots file per host, each page
  // asked once (a redirect's target too), nothing outside the corpus, one kept connection per
  // host, and each host spaced by its politeness delay.
  const auto log = web.log();
  std::map<std::string, std::vector<LogLine>> by_host;
  for (const auto& l : log) {
    EXPECT_EQ(l.agent, AGENT);
    EXPECT_NE(l.host, "outside.localhost");
    by_host[l.host].push_back(l);
  }
  EXPECT_EQ(by_host.size(), 3u);
  for (const auto& [host, requests] : by_host) {
    SCOPED_TRACE(host);
    EXPECT_EQ(requests.front().path, "/robots.txt");
    std::set<int> connections;
    std::set<std::string> paths;
    for (const auto& l : requests) {
      connections.insert(l.client_port);
      EXPECT_TRUE(paths.insert(l.path).second) << l.path << " asked twice";
    }
    EXPECT_EQ(connections.size(), 1u);
    const double delay = host == "alpha.localhost" ? 2.0 : 1.0;  // alpha asks for two seconds
    for (std::size_t i = 2; i < requests.size(); ++i) {
      EXPECT_GE(requests[i].seconds - requests[i - 1].seconds, delay - 0.01)
          << requests[i - 1].path << " then " << requests[i].path;
    }
  }
}

TEST(CrawlProcess, ProgressAndMarkEveryHundredAddresses) {
  SampleWeb web(60);  // 60 generated hosts of three pages each
  auto pellam = start_pellam(web.config(web.seed("gen0.localhost")));
  ASSERT_EQ(pellam->read_line(10s), HELLO);
  int records = 0;
  for (;;) {
    const auto line = pellam->read_line(60s);
    ASSERT_TRUE(line) << "no mark after " << records << " records";
    if (line->starts_with("{\"t\":\"mark\"")) {
      EXPECT_EQ(*line, "{\"t\":\"mark\",\"cursor\":\"100\"}");
      break;
    }
    ++records;
  }
  EXPECT_EQ(records, 100);
  std::this_thread::sleep_for(100ms);
  const std::string err = pellam->read_err();
  EXPECT_TRUE(err.starts_with("pellam: 100 read, 100 written, ")) << err;
  EXPECT_TRUE(err.ends_with(" waiting, 0 dropped\n")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST(CrawlProcess, AClosedPipeEndsTheRun) {
  SampleWeb web;
  auto pellam = start_pellam(web.config(web.seed("alpha.localhost")));
  ASSERT_EQ(pellam->read_line(10s), HELLO);
  pellam->close_out();
  EXPECT_EQ(pellam->wait(20s), 1);
  EXPECT_EQ(pellam->read_err(), "pellam: Broken pipe (os error 32)\n");
}

// The host closes both of its pipes: the next record fails, the fatal message cannot be written
// either, and the run still ends with status 1 rather than by a signal.
TEST(CrawlProcess, AHostThatClosesBothPipesEndsTheRunWithStatusOne) {
  SampleWeb web;
  auto pellam = start_pellam(web.config(web.seed("alpha.localhost")));
  ASSERT_EQ(pellam->read_line(10s), HELLO);
  pellam->close_out();
  pellam->close_err();
  EXPECT_EQ(pellam->wait(20s), 1);
}

// Nothing is written while idle; the host's hang-up is noticed during the idle sleep all the
// same, well before the next 30-second pass.
TEST(CrawlProcess, AHostThatGoesAwayWhileTheCrawlIsIdleEndsTheRun) {
  SampleWeb web;
  auto pellam = start_pellam(web.config(web.seed("nothing.localhost")));  // no such site: a 404
  ASSERT_EQ(pellam->read_line(10s), HELLO);
  const auto skip = pellam->read_line(20s);
  ASSERT_TRUE(skip && skip->starts_with("{\"t\":\"skip\"")) << skip.value_or("nothing");
  std::this_thread::sleep_for(500ms);  // idle now
  pellam->close_out();
  EXPECT_EQ(pellam->wait(10s), 1);
  EXPECT_EQ(pellam->read_err(), "pellam: Broken pipe (os error 32)\n");
}

// The wait for a host's permitted instant watches the host's pipe too: with a crawl delay of
// 100 seconds, a host that goes away during the wait ends the run at once, and the next page of
// the slow site is never asked for.
TEST(CrawlProcess, AHostThatGoesAwayDuringACrawlDelayEndsTheRun) {
  TempDir root;
  std::filesystem::create_directory(root.path() + "/slow.localhost");
  root.write("slow.localhost/robots.txt", "User-agent: *\nCrawl-delay: 100\n");
  root.write("slow.localhost/index.html", "<p>first</p><a href=\"/second.html\">second</a>");
  root.write("slow.localhost/second.html", "<p>second</p>");
  SampleWeb web(0, root.path());
  auto pellam = start_pellam(web.config(web.seed("slow.localhost")));
  ASSERT_EQ(pellam->read_line(10s), HELLO);
  ASSERT_TRUE(pellam->read_line(20s));  // the first page's record: the wait begins
  std::this_thread::sleep_for(500ms);
  pellam->close_out();
  EXPECT_EQ(pellam->wait(20s), 1);
  EXPECT_EQ(pellam->read_err(), "pellam: Broken pipe (os error 32)\n");
  for (const LogLine& line : web.log()) EXPECT_NE(line.path, "/second.html");
}

// Pages and robots files of several hosts that all redirect to one host, which is busy crawling
// its own pages: every request to that host keeps its politeness delay, its robots file is asked
// once and serves them all, and each page is asked once, under its own address.
TEST(CrawlProcess, RedirectsFanningIntoOneHostAreSpaced) {
  constexpr int HOSTS = 5;
  TempDir root;
  std::filesystem::create_directory(root.path() + "/victim.localhost");
  root.write("victim.localhost/robots.txt", "User-agent: *\nDisallow: /private\n");
  std::string own_links;
  for (int i = 0; i < 8; ++i) {
    own_links += fmt::format("<a href=\"/own{}.html\">", i);
    root.write(fmt::format("victim.localhost/own{}.html", i), "<p>the victim's own</p>");
  }
  root.write("victim.localhost/index.html", own_links);
  for (int i = 0; i < HOSTS; ++i) {
    const std::string host = fmt::format("a{}.localhost", i);
    std::filesystem::create_directory(root.path() + "/" + host);
    root.write(host + "/robots.txt.redirect", "http://victim.localhost:{{PORT}}/robots.txt");
    root.write(host + "/index.html.redirect", fmt::format("http://victim.localhost:{{{{PORT}}}}/p{}.html", i));
    root.write(fmt::format("victim.localhost/p{}.html", i), "<p>a page of the victim</p>");
  }
  SampleWeb web(0, root.path());
  std::string seeds = web.seed("victim.localhost");
  for (int i = 0; i < HOSTS; ++i) seeds += ", " + web.seed(fmt::format("a{}.localhost", i));
  auto pellam = start_pellam(web.config(seeds));
  ASSERT_EQ(pellam->read_line(10s), HELLO);
  // Every page the others redirect to is reported under its own address.
  for (int records = 0, pages = 0; pages < HOSTS; ++records) {
    const auto line = pellam->read_line(60s);
    ASSERT_TRUE(line) << "stalled after " << records << " records";
    const auto record = nlohmann::json::parse(*line);
    if (record.value("reason", "") == "20 characters of text") {
      ++pages;
      EXPECT_TRUE(record.value("address", "").starts_with("http://victim.localhost:")) << *line;
    }
  }
  pellam->kill();
  std::vector<LogLine> victim;
  std::map<std::string, int> asked;
  for (const auto& l : web.log()) {
    if (l.host == "victim.localhost") victim.push_back(l);
    EXPECT_EQ(++asked[l.host + l.path], 1) << l.host << l.path << " asked again";
  }
  ASSERT_GE(victim.size(), std::size_t{HOSTS});
  for (std::size_t i = 1; i < victim.size(); ++i) {
    // The one pair asked back to back: the host's own robots file, then its first page.
    if (victim[i - 1].path == "/robots.txt" && victim[i].path != "/robots.txt") continue;
    EXPECT_GE(victim[i].seconds - victim[i - 1].seconds, 0.99) << victim[i - 1].path << " then " << victim[i].path;
  }
}

// Nobody reads standard error: the progress line fails, and the crawl goes on past it.
TEST(CrawlProcess, GoesOnWhenNobodyReadsStandardError) {
  SampleWeb web(60);
  auto pellam = start_pellam(web.config(web.seed("gen0.localhost")));
  pellam->close_err();
  ASSERT_EQ(pellam->read_line(10s), HELLO);
  bool marked = false;
  for (int records = 0; records < 110; ++records) {
    const auto line = pellam->read_line(60s);
    ASSERT_TRUE(line) << "stalled after " << records << " records";
    marked = marked || *line == "{\"t\":\"mark\",\"cursor\":\"100\"}";
  }
  EXPECT_TRUE(marked);
  EXPECT_TRUE(pellam->running());
}

// Started with standard input and error closed, the process has /dev/null on both, so no file
// or socket it opens takes their numbers (and receives its progress lines).
TEST(CrawlProcess, ClosedInputAndErrorAreOpenedOnDevNull) {
  SampleWeb web;
  Child pellam({PELLAM_BINARY, "--tarvex-interface", "1", "--config",
                web.config(web.seed("alpha.localhost"))},
               "", support::Streams{.in = false, .err = false});
  ASSERT_EQ(pellam.read_line(10s), HELLO);
  ASSERT_TRUE(pellam.read_line(20s));  // connections are open by now
  for (const int fd : {0, 2}) {
    SCOPED_TRACE(fd);
    EXPECT_EQ(std::filesystem::read_symlink(fmt::format("/proc/{}/fd/{}", pellam.pid(), fd)),
              "/dev/null");
  }
}

// Started with standard output closed, the process fails the hello record at once: the number is
// held by a read-only /dev/null, so no socket of the agent's can take it and swallow the records.
TEST(CrawlProcess, ClosedStandardOutputFailsTheHelloRecord) {
  SampleWeb web;
  const auto result = support::run({PELLAM_BINARY, "--tarvex-interface", "1", "--config",
                                    web.config(web.seed("alpha.localhost"))},
                                   20s, {.out = false});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "pellam: Bad file descriptor (os error 9)\n");
}

// The host's pipe may be non-blocking (the flag belongs to the pipe): when it is full, records
// wait until the host reads, and every line arrives whole.
TEST(CrawlProcess, ANonBlockingPipeThatFillsIsWaitedFor) {
  SampleWeb web(60);
  Child pellam({PELLAM_BINARY, "--tarvex-interface", "1", "--config",
                web.config(web.seed("gen0.localhost"))},
               "", support::Streams{.out_nonblocking = true, .out_pipe_size = 4096});
  std::this_thread::sleep_for(6s);  // sixty documents and more: far more than the pipe holds
  ASSERT_EQ(pellam.read_line(10s), HELLO);
  for (int records = 0; records < 100; ++records) {
    const auto line = pellam.read_line(60s);
    ASSERT_TRUE(line) << "stalled after " << records << " records";
    const auto record = nlohmann::json::parse(*line);  // throws on a cut-off line
    if (record.at("t") == "skip") FAIL() << *line;  // a doc that failed to be written
  }
  EXPECT_TRUE(pellam.running());
}

// Start failures: each ends with one line and status 1, before or right after the hello record.
TEST(CrawlProcess, StartFailures) {
  SampleWeb web;
  struct Case {
    std::string seeds;
    std::string extra;
    bool hello;
    std::string err;
  };
  const std::string alpha = web.seed("alpha.localhost");
  const Case cases[] = {
      {"", "", false, "this corpus needs a `seeds` naming at least one page to start from"},
      {"\"x\", 3", "", false, "`seeds` holds 3, and holds strings"},
      {alpha, "[other]\nx = 1\n", true, ""},
      {"\"ftp://alpha.localhost/\"", "", true,
       "the seed ftp://alpha.localhost/ is not an http or https address"},
      {"\"HTTP://Outside.LOCALHOST:80/x\"", "", true,
       "the seed http://outside.localhost/x is outside this corpus's own `allow`"},
      {"\"http://elsewhere.test/\"", "", true,
       "the seed http://elsewhere.test/ is outside this corpus's own `allow`"},
      {alpha + ", \"nope\"", "", true, "the seed nope is not an http or https address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seeds + " " + c.err);
    auto pellam = start_pellam(web.config(c.seeds, c.extra));
    if (c.err.empty()) {  // a good start keeps running
      EXPECT_EQ(pellam->read_line(10s), HELLO);
      EXPECT_TRUE(pellam->running());
      continue;
    }
    EXPECT_EQ(pellam->wait(20s), 1);
    EXPECT_EQ(pellam->read_line(1s), c.hello ? std::optional(HELLO) : std::nullopt);
    EXPECT_EQ(pellam->read_err(), "pellam: " + c.err + "\n");
  }
}

TEST(CrawlProcess, BadAgentStringsAndListsEndBeforeHello) {
  TempDir dir;
  const std::pair<std::string, std::string> cases[] = {
      {"seeds = [\"http://a.localhost/\"]\n", "this corpus needs a `user_agent`"},
      {"seeds = [\"http://a.localhost/\"]\nuser_agent = \"Bot\"\n",
       "`user_agent` is \"Bot\", and carries no way to reach you. A publisher who wants this stopped "
       "has only one other option, which is to block you without asking"},
      {"seeds = [\"http://a.localhost/\"]\nallow = \"x\"\nuser_agent = \"Bot\"\n",
       "`allow` is \"x\", and is a list of strings"},
      {"seeds = [\"http://a.localhost/\"]\ndeny = [true]\n", "`deny` holds true, and holds strings"},
  };
  for (const auto& [body, err] : cases) {
    SCOPED_TRACE(err);
    const auto path = dir.write("c.toml", "corpus = \"x\"\n" + body);
    const auto result = support::run({PELLAM_BINARY, "--tarvex-interface", "1", "--config", path});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "pellam: " + err + "\n");
  }
}

}  // namespace
}  // namespace pellam
