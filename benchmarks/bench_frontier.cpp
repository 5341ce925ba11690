// SPDX-License-Identifier: Apache-2.0
// The frontier at scale.
// - BM_FrontierMemory: a million distinct addresses accepted in rounds under the 200,000 limit,
//   each round handed out and recorded, as a long crawl does (going round the hosts, as their
//   politeness delays make it). Memory is everything the allocator
//   holds for the frontier (heap and separately mapped blocks), per accepted address and as a
//   ratio to the average address length. Two kinds of addresses: synthetic ones over 10,000
//   hosts, and real-shaped ones (the link targets of the benchmark pages, in page order, spread over
//   many hosts).
// - BM_PushKnown: a push of an address already seen (most of a page's links), which the frontier
//   must confirm against the stored text: 200,000 real-shaped addresses pushed again in the order
//   they came (page order) and in a shuffled order.
// - BM_NextDue: one hand-out among N waiting hosts (1,000, 10,000, 200,000), each with a
//   politeness instant, the host just handed out given a new instant and a new address as the
//   crawl would.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "allocator.h"
#include "pages.h"
#include "url.h"
#include "frontier.h"
#include "links.h"

namespace {

constexpr std::size_t ADDRESSES = 1'000'000;
constexpr std::size_t ROUND = 150'000;

// Bytes the allocator holds: in use on its heaps, in chunks it mapped on their own, and the
// arrays the frontier maps itself.
std::size_t allocated() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd + pellam::mapped_bytes();
}

struct Addresses {
  std::vector<std::string> hosts;      // the host key of each address
  std::vector<std::string> addresses;  // distinct, in push order
  double average_length = 0;
};

Addresses finish(Addresses out) {
  std::size_t total = 0;
  for (const auto& a : out.addresses) total += a.size();
  out.average_length = static_cast<double>(total) / static_cast<double>(out.addresses.size());
  return out;
}

const Addresses& synthetic() {
  static const Addresses addresses = [] {
    Addresses out;
    for (std::size_t i = 0; i < ADDRESSES; ++i) {
      const std::string host = fmt::format("www.site{}.example.test", i % 10'000);
      out.addresses.push_back(
          fmt::format("https://{}/articles/20{:02}/{}/story-{}", host, i % 26, i * 7919 % 1000003, i));
      out.hosts.push_back(host);
    }
    return finish(std::move(out));
  }();
  return addresses;
}

// The links of every benchmark page, in page order, as extract_links gives them; then again and
// again with every host renamed for the round ("r7.www.example.org"), so a million distinct
// addresses spread over many hosts.
const Addresses& real_shaped() {
  static const Addresses addresses = [] {
    std::vector<pellam::UrlParts> links;
    for (const auto& page : pellam::bench::benchmark_pages())
      for (const auto& link : pellam::extract_links(page, "https://www.example.org/section/page.html"))
        links.push_back(*pellam::split_url(link));
    Addresses out;
    for (std::size_t round = 0; !links.empty() && out.addresses.size() < ADDRESSES; ++round) {
      for (const auto& link : links) {
        if (out.addresses.size() == ADDRESSES) break;
        out.hosts.push_back(fmt::format("r{}.{}", round, link.host));
        out.addresses.push_back(fmt::format("{}://{}{}", link.scheme, out.hosts.back(), link.rest));
      }
    }
    return finish(std::move(out));
  }();
  return addresses;
}

void BM_FrontierMemory(benchmark::State& state, const Addresses& (*source)()) {
  const Addresses& a = source();
  // Politeness as the crawl keeps it: a host handed out may come again a second later, so
  // hand-outs go round the hosts. Every host has its entry before the count starts.
  // By host id; ids are given in the order hosts come, so there are fewer than addresses.
  std::vector<std::optional<pellam::Instant>> instants(a.addresses.size());
  const pellam::Frontier::Permitted permitted = [&](std::uint32_t host) { return instants[host]; };
  for (auto _ : state) {
    std::fill(instants.begin(), instants.end(), std::nullopt);  // a new frontier's hosts
    malloc_trim(0);
    const std::size_t before = allocated();
    const auto start = std::chrono::steady_clock::now();
    std::size_t accepted = 0, handed = 0, pushed = 0;
    {
      pellam::Frontier frontier(std::make_shared<pellam::HostTable>());
      while (pushed < a.addresses.size()) {
        for (std::size_t n = 0; n < ROUND && pushed < a.addresses.size(); ++n, ++pushed)
          accepted += frontier.push(a.hosts[pushed], a.addresses[pushed]);
        while (auto due = frontier.next_due(permitted)) {
          frontier.record_visit(due->address);
          instants[due->host] = std::chrono::steady_clock::now() + std::chrono::seconds(1);
          ++handed;
        }
      }
      malloc_trim(0);
      const double held = static_cast<double>(allocated() - before);
      state.counters["accepted"] = static_cast<double>(accepted);
      state.counters["avg_address_bytes"] = a.average_length;
      state.counters["bytes_per_address"] = held / static_cast<double>(accepted);
      state.counters["ratio_to_address_bytes"] = held / static_cast<double>(accepted) / a.average_length;
      const pellam::Frontier::Footprint f = frontier.footprint();
      const auto per = [&](std::size_t part) { return static_cast<double>(part) / static_cast<double>(accepted); };
      state.counters["store"] = per(f.store);
      state.counters["seen"] = per(f.seen);
      state.counters["hosts"] = per(f.hosts);
      state.counters["visits"] = per(f.visits);
      state.counters["queues"] = per(f.queues + f.schedule);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    state.counters["ns_per_address"] =
        std::chrono::duration<double, std::nano>(took).count() / static_cast<double>(handed);
  }
}
BENCHMARK_CAPTURE(BM_FrontierMemory, synthetic, synthetic)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_FrontierMemory, real_shaped, real_shaped)->Unit(benchmark::kSecond)->Iterations(1);

// Resident memory of the process, in bytes.
std::size_t resident() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident_pages = 0;
  statm >> pages >> resident_pages;
  return resident_pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The waiting state: addresses pushed up to the frontier's limit and none handed out, as in a
// crawl whose frontier is full. Memory per waiting address, against its bytes: what the
// allocator holds, what the process holds resident (RSS, which also pays for memory freed and not
// yet given back), and the frontier's own account of its parts.
void BM_FrontierWaiting(benchmark::State& state, const Addresses& (*source)()) {
  const Addresses& a = source();
  for (auto _ : state) {
    std::vector<bool> accepted(a.addresses.size());
    malloc_trim(0);
    const std::size_t before = allocated(), resident_before = resident();
    pellam::Frontier frontier(std::make_shared<pellam::HostTable>());
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < a.addresses.size() && frontier.waiting() < pellam::FRONTIER_LIMIT; ++i) {
      accepted[i] = frontier.push(a.hosts[i], a.addresses[i]);
      if (accepted[i]) bytes += a.addresses[i].size();
    }
    const std::size_t resident_after = resident();
    malloc_trim(0);
    const std::size_t held = allocated() - before;
    std::unordered_set<std::string_view> hosts;
    for (std::size_t i = 0; i < a.addresses.size(); ++i)
      if (accepted[i]) hosts.insert(a.hosts[i]);
    const auto waiting = static_cast<double>(frontier.waiting());
    const double mean = static_cast<double>(bytes) / waiting;
    const auto per = [&](double bytes_held) { return bytes_held / waiting; };
    state.counters["waiting"] = waiting;
    state.counters["per_host"] = waiting / static_cast<double>(hosts.size());
    state.counters["avg_address_bytes"] = mean;
    state.counters["alloc_per_address"] = per(static_cast<double>(held));
    state.counters["alloc_ratio"] = per(static_cast<double>(held)) / mean;
    state.counters["rss_per_address"] = per(static_cast<double>(resident_after - resident_before));
    state.counters["rss_ratio"] = per(static_cast<double>(resident_after - resident_before)) / mean;
    const pellam::Frontier::Footprint f = frontier.footprint();
    state.counters["store"] = per(static_cast<double>(f.store));
    state.counters["seen"] = per(static_cast<double>(f.seen));
    state.counters["queues"] = per(static_cast<double>(f.queues));
    state.counters["hosts"] = per(static_cast<double>(f.hosts));
    state.counters["schedule"] = per(static_cast<double>(f.schedule));
  }
}
BENCHMARK_CAPTURE(BM_FrontierWaiting, synthetic, synthetic)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_FrontierWaiting, real_shaped, real_shaped)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PushKnown(benchmark::State& state, bool shuffled) {
  const Addresses& a = real_shaped();
  const std::size_t count = std::min<std::size_t>(200'000, a.addresses.size());
  pellam::Frontier frontier(std::make_shared<pellam::HostTable>());
  for (std::size_t i = 0; i < count; ++i) frontier.push(a.hosts[i], a.addresses[i]);
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  if (shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(3));
  for (auto _ : state) {
    std::size_t accepted = 0;
    for (const std::size_t i : order) accepted += frontier.push(a.hosts[i], a.addresses[i]);
    if (accepted != 0) state.SkipWithError("an address seen before was accepted again");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK_CAPTURE(BM_PushKnown, page_order, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PushKnown, shuffled, true)->Unit(benchmark::kMillisecond);

void BM_NextDue(benchmark::State& state) {
  const auto hosts = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> keys;
  std::vector<std::optional<pellam::Instant>> permitted(hosts);  // by host id: host h has id h
  pellam::Frontier frontier(std::make_shared<pellam::HostTable>());
  const pellam::Instant now = std::chrono::steady_clock::now();
  for (std::size_t h = 0; h < hosts; ++h) {
    keys.push_back(fmt::format("host{}.example.test", h));
    frontier.push(keys.back(), fmt::format("https://{}/0", keys.back()));
  }
  const pellam::Frontier::Permitted lookup = [&](std::uint32_t host) { return permitted[host]; };
  // Every host fetched once already, at instants spread over the past hour.
  for (std::size_t h = 0; h < hosts; ++h)
    permitted[h] = now - std::chrono::hours(1) + std::chrono::milliseconds(h % 3'600'000);
  std::size_t serial = 0;
  for (auto _ : state) {
    auto due = frontier.next_due(lookup);
    state.PauseTiming();
    const std::string& host = keys[due->host];
    frontier.record_visit(due->address);
    permitted[due->host] = now + std::chrono::seconds(1) + std::chrono::microseconds(++serial);
    frontier.push(host, fmt::format("https://{}/{}", host, serial));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_NextDue)->Arg(1'000)->Arg(10'000)->Arg(200'000)->Unit(benchmark::kMicrosecond);

}  // namespace
