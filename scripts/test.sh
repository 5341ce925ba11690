#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test twice: a normal build and a build under
# AddressSanitizer and UndefinedBehaviorSanitizer; then a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh

jobs=$(nproc)
run_suite() {  # build-dir, extra cmake flags...
  local dir=$1
  shift
  cmake -S . -B "$dir" -DPELLAM_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j 2)
}

run_suite build
run_suite build-sanitize -DPELLAM_SANITIZE=ON
if [[ -f fuzz/CMakeLists.txt ]]; then
  bash scripts/fuzz.sh smoke
fi
