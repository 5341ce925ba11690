// SPDX-License-Identifier: Apache-2.0
// normalize_url and split_url over the link targets of the real pages, in addresses per second.
#include <benchmark/benchmark.h>

#include "pages.h"
#include "url.h"

namespace {

// Every href value of the benchmark pages, made absolute in the simplest way.
const std::vector<std::string>& link_targets() {
  // Built on the first call and kept, so both benchmarks share one list.
  static const std::vector<std::string> targets = [] {
    std::vector<std::string> out;
    for (const auto& page : pellam::bench::benchmark_pages()) {
      for (std::size_t at = page.find("href=\""); at != std::string::npos; at = page.find("href=\"", at + 1)) {
        // The 6 skips href=" itself: with a match at 10 and the closing quote at 18, the value is
        // the 2 bytes from 16.
        const std::size_t end = page.find('"', at + 6);
        if (end == std::string::npos) break;
        std::string target = page.substr(at + 6, end - at - 6);
        if (target.starts_with("//")) target = "https:" + target;
        else if (target.starts_with("/")) target = "https://www.example.test" + target;
        out.push_back(std::move(target));
      }
    }
    return out;
  }();
  return targets;
}

void BM_NormalizeUrl(benchmark::State& state) {
  // Fetched before the loop, so that reading and scanning the pages is not timed.
  const auto& targets = link_targets();
  for (auto _ : state)
    for (const auto& t : targets) benchmark::DoNotOptimize(pellam::normalize_url(t));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * targets.size()));
  state.counters["addresses"] = static_cast<double>(targets.size());
}
BENCHMARK(BM_NormalizeUrl)->Unit(benchmark::kMillisecond);

void BM_SplitUrl(benchmark::State& state) {
  // Normalized ahead of the timing; targets that normalize_url gives no result for are left out,
  // so this list can be shorter than link_targets().
  std::vector<std::string> normal;
  for (const auto& t : link_targets())
    if (auto n = pellam::normalize_url(t)) normal.push_back(std::move(*n));
  for (auto _ : state)
    for (const auto& n : normal) benchmark::DoNotOptimize(pellam::split_url(n));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * normal.size()));
}
BENCHMARK(BM_SplitUrl)->Unit(benchmark::kMillisecond);

}  // namespace
