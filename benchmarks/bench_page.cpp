// SPDX-License-Identifier: Apache-2.0
// Page reading over the benchmark pages, in MB/s of markup, beside a memchr pass for "<" over the
// same bytes (the physical limit of one pass); the whole handling of a page after its fetch; and
// the hostile pages, one benchmark each.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "links.h"
#include "page_handling.h"
#include "page.h"
#include "pages.h"
#include "text.h"

namespace {

using pellam::bench::benchmark_pages;
using pellam::bench::total_bytes;

constexpr std::string_view PAGE_ADDRESS = "https://news.example.test/section/article?id=1";

void BM_MemchrBaseline(benchmark::State& state) {
  const auto& pages = benchmark_pages();
  for (auto _ : state) {
    std::size_t count = 0;
    for (const auto& page : pages) {
      const char* p = page.data();
      const char* end = p + page.size();
      while (
          (p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p))))) {
        ++count;
        ++p;
      }
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(pages)));
}
BENCHMARK(BM_MemchrBaseline)->Unit(benchmark::kMillisecond);

// Runs `read` over every benchmark page in each iteration; the rate is in bytes of markup.
template <class Read>
void over_pages(benchmark::State& state, const Read& read) {
  const auto& pages = benchmark_pages();
  for (auto _ : state)
    for (const auto& page : pages) read(page);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(pages)));
}

void BM_PageText(benchmark::State& state) {
  over_pages(state, [](const auto& page) { benchmark::DoNotOptimize(pellam::page_text(page)); });
}
BENCHMARK(BM_PageText)->Unit(benchmark::kMillisecond);

void BM_ExtractLinks(benchmark::State& state) {
  over_pages(state, [](const auto& page) {
    benchmark::DoNotOptimize(pellam::extract_links(page, PAGE_ADDRESS));
  });
}
BENCHMARK(BM_ExtractLinks)->Unit(benchmark::kMillisecond);

void BM_PageTextAndLinks(benchmark::State& state) {
  over_pages(state, [](const auto& page) {
    benchmark::DoNotOptimize(pellam::extract_links(page, PAGE_ADDRESS));
    benchmark::DoNotOptimize(pellam::page_text(page));
  });
}
BENCHMARK(BM_PageTextAndLinks)->Unit(benchmark::kMillisecond);

void BM_IsValidUtf8(benchmark::State& state) {
  over_pages(state,
             [](const auto& page) { benchmark::DoNotOptimize(pellam::is_valid_utf8(page)); });
}
BENCHMARK(BM_IsValidUtf8)->Unit(benchmark::kMillisecond);

// What the crawl does with a fetched page: its links through the scope rules into the frontier,
// its text and title into a document record (written to /dev/null). The pages stand at addresses
// on 20 hosts; a first round, before the timing, leaves every link one the frontier has seen, as
// in a crawl.
void BM_HandlePage(benchmark::State& state) {
  const auto& pages = benchmark_pages();
  std::vector<std::string> addresses;
  for (std::size_t k = 0; k < pages.size(); ++k)
    addresses.push_back(fmt::format("https://s{}.example.test/section/page-{}.html", k % 20, k));
  auto hosts = std::make_shared<pellam::HostTable>();
  auto scope = std::make_shared<const pellam::ScopeRules>(std::vector<std::string>{"*.test"}, std::vector<std::string>{});
  auto fetcher = pellam::Fetcher::create("PellamBench/1.0 (+https://pellam.test/)", hosts, scope);
  pellam::RunState run{std::move(*fetcher), scope, pellam::Frontier(hosts)};
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pellam::HostChannel channel(null);
  const auto handle_all = [&] {
    for (std::size_t k = 0; k < pages.size(); ++k)
      benchmark::DoNotOptimize(pellam::handle_page(run, addresses[k], pages[k], channel));
  };
  handle_all();  // the first round, which finds the links new
  for (auto _ : state) handle_all();
  ::close(null);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(pages)));
}
BENCHMARK(BM_HandlePage)->Unit(benchmark::kMillisecond);

// The hostile pages, one benchmark each, named after its file.
void register_hostile() {
  for (const auto& page : pellam::bench::hostile_pages()) {
    const std::string& bytes = page.bytes;
    benchmark::RegisterBenchmark(("BM_Hostile/" + page.name).c_str(), [&bytes](
                                                                          benchmark::State& state) {
      for (auto _ : state) {
        benchmark::DoNotOptimize(pellam::extract_links(bytes, PAGE_ADDRESS));
        benchmark::DoNotOptimize(pellam::page_text(bytes));
      }
      state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    })->Unit(benchmark::kMillisecond);
  }
}
const int hostile_registered = (register_hostile(), 0);

}  // namespace
