#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the libFuzzer targets with clang-19 under AddressSanitizer and UndefinedBehaviorSanitizer
# and runs each one: `smoke` for about a minute each (the test command), or a number of seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-smoke}
[[ $seconds == smoke ]] && seconds=60
bash scripts/install.sh
cmake --preset fuzz >/dev/null
cmake --build build-fuzz -j "$(nproc)"
# The pages the build chose (cmake/PellamPages.cmake), and the tests' own, join the seeds.
pages=$(sed -n 's/^PELLAM_PAGES_DIR:INTERNAL=//p' build-fuzz/CMakeCache.txt)
for target in markup entities page_text links robots frontier; do
  corpus=build-fuzz/corpus/$target
  mkdir -p "$corpus"
  extra=()
  [[ $target != entities && $target != robots && $target != frontier ]] && extra+=(tests/data/pages "$pages")
  dict=()
  [[ -f fuzz/$target.dict ]] && dict+=(-dict=fuzz/$target.dict)
  max_len=1048576  # a page; the frontier's steps are a few bytes each
  [[ $target == frontier ]] && max_len=2048
  echo "fuzzing $target for ${seconds}s"
  build-fuzz/fuzz/fuzz_$target -max_total_time="$seconds" -timeout=10 -max_len=$max_len -rss_limit_mb=4096 -artifact_prefix=build-fuzz/ \
    "${dict[@]}" -print_final_stats=0 "$corpus" "fuzz/seeds/$target" "${extra[@]}" \
    2>build-fuzz/fuzz_$target.log || { tail -50 build-fuzz/fuzz_$target.log; exit 1; }
  grep -E '^Done|^#[0-9]+ *DONE' build-fuzz/fuzz_$target.log | tail -1
done
echo "fuzz: 6 passed, 0 failed"
