// SPDX-License-Identifier: Apache-2.0
// Robots decisions (a file of 1,000 rules, 10,000 addresses; a hostile file against a long
// address) and the cost of one GET on a kept-alive connection against a fresh connection per
// request, on loopback, over plain HTTP and over TLS.
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <httplib.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "pages.h"
#include "fetcher.h"
#include "process.h"
#include "servers.h"

namespace {

constexpr std::string_view AGENT = "PellamBench/1.0 (+https://pellam.test/)";

std::string robots_file() {
  std::string text = "User-agent: *\n";
  for (int i = 0; i < 1000; ++i)
    text += fmt::format("{}: /section{}/*/page{}{}\n", i % 3 ? "Disallow" : "Allow", i % 97, i,
                        i % 5 ? "" : "$");
  return text;
}

std::vector<std::string> paths() {
  std::vector<std::string> out;
  for (int i = 0; i < 10000; ++i) out.push_back(fmt::format("/section{}/x/y/page{}?q={}", i % 97, i % 1300, i));
  return out;
}

void BM_ParseRobots(benchmark::State& state) {
  const std::string text = robots_file();
  for (auto _ : state) benchmark::DoNotOptimize(pellam::parse_robots(text, "pellambench"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseRobots)->Unit(benchmark::kMicrosecond);

void BM_May(benchmark::State& state) {
  pellam::support::LoopbackServer server("", "", {.agent = std::string(AGENT)});
  server.page("/robots.txt", robots_file(), "text/plain");
  auto fetcher = *pellam::Fetcher::create(AGENT, std::make_shared<pellam::HostTable>(),
                                          std::make_shared<const pellam::ScopeRules>(std::vector<std::string>{},
                                                                                     std::vector<std::string>{}));
  std::vector<std::string> addresses;
  for (const auto& p : paths()) addresses.push_back(server.origin() + p);
  (void)fetcher.may(addresses.front());  // reads the robots file once
  for (auto _ : state)
    for (const auto& a : addresses) benchmark::DoNotOptimize(fetcher.may(a));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * addresses.size()));
}
BENCHMARK(BM_May)->Unit(benchmark::kMillisecond);

// Ten rules whose pieces (a tenth of the address each) almost occur everywhere in an address of
// the argument's length: a search that tries every position costs a piece's length at each, so
// doubling the length would quadruple the time; placed at first occurrences, it only doubles.
// Compare the two sizes. One decision per iteration.
void BM_HostileRobotsDecision(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  std::vector<pellam::RobotsRule> rules;
  for (int i = 0; i < 10; ++i)
    rules.push_back({false, "/*" + std::string(length / 10, 'a') + static_cast<char>('b' + i)});
  std::string rest(length + 1, 'a');
  rest.front() = '/';
  for (auto _ : state) benchmark::DoNotOptimize(pellam::robots_allow(rules, rest));
}
BENCHMARK(BM_HostileRobotsDecision)->Arg(1 << 19)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// A body of the size given as the argument: 17 bytes, or the average benchmark page
// (to set the crawler's CPU time per page against the time of one request for such a page).
std::string body_of(std::int64_t size) {
  std::string body = "<p>";
  body.resize(static_cast<std::size_t>(size) - 4, 'x');
  return body + "</p>";
}

std::int64_t average_page() {
  const auto& pages = pellam::bench::benchmark_pages();
  return static_cast<std::int64_t>(pellam::bench::total_bytes(pages) / std::max<std::size_t>(pages.size(), 1));
}

// A loopback server of `body` at /p, plain or over TLS (ECDSA P-256, TLS 1.3), and an agent that
// trusts it.
struct Served {
  explicit Served(bool tls) {
    if (tls) {
      const auto [cert, key] = pellam::support::make_certificate(folder.path());
      server.emplace(cert, key, pellam::support::RequestChecks{.agent = std::string(AGENT)});
      std::ifstream in(cert, std::ios::binary);
      root.assign(std::istreambuf_iterator<char>(in), {});
    } else {
      server.emplace("", "", pellam::support::RequestChecks{.agent = std::string(AGENT)});
    }
  }
  pellam::HttpAgent agent() const {
    pellam::HttpAgent made = *pellam::HttpAgent::create(std::string(AGENT));
    if (!root.empty()) made.trust_test_root(root);
    return made;
  }
  pellam::support::TempDir folder;
  std::optional<pellam::support::LoopbackServer> server;
  std::string root;  // the certificate, PEM; empty over plain HTTP
};

// Real time is the request's; CPU time is the client's alone (the server runs on threads of its
// own): what one page costs the crawler on a connection kept alive.
void BM_GetKeptAlive(benchmark::State& state, bool tls) {
  Served served(tls);
  served.server->page("/p", body_of(state.range(0)));
  pellam::HttpAgent agent = served.agent();
  const std::string address = served.server->origin() + "/p";
  for (auto _ : state) benchmark::DoNotOptimize(agent.get(address, pellam::is_page_type));
}
BENCHMARK_CAPTURE(BM_GetKeptAlive, http, false)->Arg(17)->Arg(average_page())->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GetKeptAlive, https, true)->Arg(17)->Arg(average_page())->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same on a new connection each time: over TLS, a full handshake and the verification of the
// server's certificate.
void BM_GetFreshConnection(benchmark::State& state, bool tls) {
  Served served(tls);
  served.server->page("/p", body_of(state.range(0)));
  const std::string address = served.server->origin() + "/p";
  std::optional<pellam::HttpAgent> agent;
  for (auto _ : state) {
    state.PauseTiming();  // an agent (its roots parsed) is made once per process: not counted
    agent.emplace(served.agent());
    state.ResumeTiming();
    benchmark::DoNotOptimize(agent->get(address, pellam::is_page_type));
  }
}
BENCHMARK_CAPTURE(BM_GetFreshConnection, http, false)->Arg(17)->Arg(average_page())->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GetFreshConnection, https, true)->Arg(17)->Arg(average_page())->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
