#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what is missing, builds, and runs a demonstration crawl of the sample web: the
# sample-web server on a free loopback port, pellam on the bundled corpus, every record shown as
# it arrives; both stop by themselves once the crawl has gone idle.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
cmake --preset release >/dev/null
cmake --build build-release -j "$(nproc)" --target pellam pellam-sample-web
python3 scripts/demo.py build-release/src/pellam build-release/tools/pellam-sample-web sample-web
