// SPDX-License-Identifier: Apache-2.0
// pellam that also counts its memory, for the memory benchmark (scripts/bench_memory.py):
//   pellam-counting --tarvex-interface 1 --config corpus.toml
// Once its first pass is done and then every 1,000 addresses read, it writes to standard error
//   "counting: {kept} kept, {bytes} bytes of address, {allocated} allocated, {resident} resident;
//    store {} seen {} queues {} hosts {} schedule {} visits {}"
// where `kept` is the addresses the frontier keeps, `bytes` their texts' length, `allocated` what
// the allocator holds for the process (its own count, mallinfo2, and the arrays mapped apart),
// `resident` the resident set, and then the frontier's own account of its parts, all in bytes.
// Never installed.
#include <malloc.h>

#include <cstdio>
#include <fstream>

#include "allocator.h"
#include "crawl_loop.h"
#include "run.h"

namespace {

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4096;
}

void report(const pellam::RunState& state) {
  const struct mallinfo2 info = mallinfo2();
  const std::size_t allocated = info.uordblks + info.hblkhd + pellam::mapped_bytes();
  const pellam::Frontier::Footprint parts = state.frontier.footprint();
  std::fprintf(stderr,
               "counting: %llu kept, %llu bytes of address, %zu allocated, %zu resident; store %zu seen %zu "
               "queues %zu hosts %zu schedule %zu visits %zu\n",
               static_cast<unsigned long long>(state.frontier.kept()),
               static_cast<unsigned long long>(state.frontier.kept_bytes()), allocated, resident_bytes(), parts.store,
               parts.seen, parts.queues, parts.hosts, parts.schedule, parts.visits);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t reported = UINT64_MAX;
  return pellam::run_main(argc, argv, {}, [&](const pellam::RunState& state, const pellam::Crawl& loop) {
    const std::uint64_t thousand = loop.read() / 1000;
    if (thousand == reported) return;
    reported = thousand;
    report(state);
  });
}
