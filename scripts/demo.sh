#!/usr/bin/env bash
# Installs what is missing, builds, and runs a demonstration crawl of the sample web: the
# sample-web server on a free loopback port, pellam on the bundled corpus, every record shown as
# it arrives; both stop by themselves once the crawl has gone idle.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target pellam pellam-sample-web
python3 scripts/demo.py build/src/pellam build/tests/pellam-sample-web sample-web
