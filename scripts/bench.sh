#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds Release in build-bench and runs every benchmark side by side in one run (ratios between
# them are what to compare: the machines are shared and noisy). Extra arguments go to the
# benchmark binary, e.g. --benchmark_filter=Page. PELLAM_PAGES=DIR reads the pages of DIR instead
# of those the build chose (see cmake/PellamPages.cmake); every run prints which pages it read.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh bench
cmake --preset bench >/dev/null
cmake --build build-bench -j "$(nproc)" --target pellam_bench
build-bench/benchmarks/pellam_bench "$@"
cmake --build build-bench -j "$(nproc)" --target pellam pellam-trusting pellam-counting pellam-sample-web
# The crawl serves the pages the benchmarks read.
pages=$(sed -n 's/^PELLAM_PAGES_DIR:INTERNAL=//p' build-bench/CMakeCache.txt)
python3 scripts/bench_crawl.py build-bench/src/pellam build-bench/benchmarks/pellam-trusting \
  build-bench/tools/pellam-sample-web "$pages" build-bench/benchmarks/pellam_bench
# The open web: every page brings new addresses.
python3 scripts/bench_open_crawl.py 1 "$pages" build-bench/src/pellam
# What a kept address costs, by the allocator's own count.
python3 scripts/bench_memory.py 1 "$pages" build-bench/benchmarks/pellam-counting
# The same pages over HTTPS and over plain HTTP, served by nginx.
python3 scripts/bench_tls_crawl.py 1 "$pages" build-bench/benchmarks/pellam-trusting
