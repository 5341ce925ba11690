// The frontier at scale: 1,000,000 distinct addresses over 10,000 hosts pushed, then handed out
// with next_due (a permitted lookup into a hash map) and recorded until none waits. Reports the
// time per operation and the memory the frontier then holds per address, from the allocator.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "frontier.h"

namespace {

constexpr std::size_t ADDRESSES = 1'000'000;
constexpr std::size_t HOSTS = 10'000;

std::size_t heap_in_use() { return mallinfo2().uordblks; }

struct Generated {
  std::vector<std::string> hosts;
  std::vector<std::string> addresses;  // address i belongs to hosts[i % HOSTS]
  double average_length = 0;
};

const Generated& generated() {
  static const Generated g = [] {
    Generated out;
    for (std::size_t h = 0; h < HOSTS; ++h) out.hosts.push_back(fmt::format("www.site{}.example.test", h));
    std::size_t total = 0;
    for (std::size_t i = 0; i < ADDRESSES; ++i) {
      out.addresses.push_back(fmt::format("https://{}/articles/20{:02}/{}/story-{}", out.hosts[i % HOSTS],
                                          i % 26, i * 7919 % 1000003, i));
      total += out.addresses.back().size();
    }
    out.average_length = static_cast<double>(total) / ADDRESSES;
    return out;
  }();
  return g;
}

void BM_FrontierMillion(benchmark::State& state) {
  const Generated& g = generated();
  std::unordered_map<std::string, pellam::Instant> permitted;
  const pellam::Instant past = std::chrono::steady_clock::now() - std::chrono::hours(1);
  for (std::size_t h = 0; h < HOSTS; h += 2) permitted[g.hosts[h]] = past + std::chrono::seconds(h);
  const pellam::Frontier::Permitted lookup = [&](std::string_view host) -> std::optional<pellam::Instant> {
    const auto it = permitted.find(std::string(host));
    if (it == permitted.end()) return std::nullopt;
    return it->second;
  };
  for (auto _ : state) {
    malloc_trim(0);
    const std::size_t before = heap_in_use();
    auto frontier = std::make_unique<pellam::Frontier>();
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < ADDRESSES; ++i) frontier->push(g.hosts[i % HOSTS], g.addresses[i]);
    const auto t1 = std::chrono::steady_clock::now();
    const std::size_t after_push = heap_in_use();
    std::size_t handed = 0;
    while (auto due = frontier->next_due(lookup)) {
      frontier->record_visit(due->address);
      ++handed;
    }
    const auto t2 = std::chrono::steady_clock::now();
    malloc_trim(0);
    const std::size_t after_drain = heap_in_use();
    const double total_length = g.average_length * ADDRESSES;
    state.counters["push_ns"] = std::chrono::duration<double, std::nano>(t1 - t0).count() / ADDRESSES;
    state.counters["next_due_and_visit_ns"] = std::chrono::duration<double, std::nano>(t2 - t1).count() / static_cast<double>(handed);
    state.counters["avg_address_bytes"] = g.average_length;
    state.counters["bytes_per_address_pushed"] = static_cast<double>(after_push - before) / ADDRESSES;
    state.counters["bytes_per_address_visited"] = static_cast<double>(after_drain - before) / ADDRESSES;
    state.counters["ratio_to_address_length"] = static_cast<double>(after_drain - before) / total_length;
    benchmark::DoNotOptimize(handed);
  }
}
BENCHMARK(BM_FrontierMillion)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
