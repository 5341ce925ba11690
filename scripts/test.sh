#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what is missing, builds, and runs every test twice: a normal build and a build under
# AddressSanitizer and UndefinedBehaviorSanitizer; then a short run of every fuzz target, and the
# Debian package built, unpacked into a scratch root and its binary asked for its interface.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh

jobs=$(nproc)
run_suite() {  # preset, build folder
  cmake --preset "$1" -DPELLAM_WERROR=ON >/dev/null
  cmake --build "$2" -j "$jobs"
  (cd "$2" && ctest --output-on-failure -j 2)
}

run_suite default build
run_suite sanitize build-sanitize
bash scripts/fuzz.sh smoke
bash scripts/package.sh --check
