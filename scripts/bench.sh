#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds Release in build-bench and runs every benchmark side by side in one run (ratios between
# them are what to compare: the machines are shared and noisy). Extra arguments go to the
# benchmark binary, e.g. --benchmark_filter=Page.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh bench
cmake --preset bench >/dev/null
cmake --build build-bench -j "$(nproc)" --target pellam_bench
hostile=build-bench/hostile
if [[ ! -d $hostile ]]; then
  python3 ../shared/corpus/make-hostile.py "$hostile" >/dev/null
fi
PELLAM_HOSTILE_DIR=$hostile build-bench/benchmarks/pellam_bench "$@"
cmake --build build-bench -j "$(nproc)" --target pellam pellam-trusting pellam-sample-web
python3 scripts/bench_crawl.py build-bench/src/pellam build-bench/benchmarks/pellam-trusting \
  build-bench/tools/pellam-sample-web ../shared/corpus/pages build-bench/benchmarks/pellam_bench
