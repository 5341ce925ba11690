# SPDX-License-Identifier: Apache-2.0
"""The memory benchmark: what a kept address costs, through the binary, on the open web of
bench_open_crawl.py (every page brings tens of new addresses, from the saved real pages' links).

Each build's pellam-counting (benchmarks/pellam_counting.cpp) crawls until it keeps KEPT
addresses (OPEN_KEPT, 150,000 by default). Its own lines give, every 1,000 addresses read, the
addresses kept, their bytes, the allocator's count (mallinfo2 and the arrays mapped apart), the
resident set and the frontier's account of its parts. A kept address costs what the count grew
from the line where half of KEPT were kept to the end, over the addresses kept meanwhile, shown
against the average address's bytes: what the crawl holds once its buffers have reached a page's
size, the slope rather than the start-up. The allocator's count is the ruler: the resident set
moves with what the heap has not given back.
Builds crawl at the same moment, round after round, so they see the same machine.

    python3 scripts/bench_memory.py ROUNDS PAGES_DIR COUNTING [COUNTING ...]"""
import os
import re
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading

import bench_crawl
import bench_open_crawl

KEPT = int(os.environ.get("OPEN_KEPT", "150000"))
COUNTING = re.compile(rb"counting: (\d+) kept, (\d+) bytes of address, (\d+) allocated, (\d+) resident; "
                      rb"store (\d+) seen (\d+) queues (\d+) hosts (\d+) schedule (\d+) visits (\d+)")
PARTS = ["store", "seen", "queues", "hosts", "schedule", "visits"]


def crawl(command, config, results, key):
    """Runs pellam-counting until it keeps KEPT addresses: its counts once it keeps half as many,
    and at the end."""
    process = subprocess.Popen([command, "--tarvex-interface", "1", "--config", config],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    first = last = None
    pending = b""
    err = process.stderr.fileno()
    try:
        while last is None or last[0] < KEPT:
            ready, _, _ = select.select([err], [], [], 60)
            if not ready:
                print(f"  {key}: stalled")
                break
            chunk = os.read(err, 1 << 16)
            if not chunk:
                break
            *lines, pending = (pending + chunk).split(b"\n")
            for line in lines:
                if match := COUNTING.search(line):
                    last = [int(n) for n in match.groups()]
                    if first is None and last[0] >= KEPT // 2:
                        first = last
    finally:
        process.kill()
        process.wait()
    results[key] = (first, last)


def main():
    rounds, pages_dir, builds = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    nginx = bench_crawl.find_nginx()
    if not nginx:
        raise SystemExit("no nginx here (bash scripts/install.sh bench)")
    work = tempfile.mkdtemp(prefix="pellam-memory-")
    server = bench_open_crawl.OpenNginx(nginx, pages_dir, work)
    hosts = bench_open_crawl.HOSTS
    print(f"open web: {hosts} hosts, {server.pages} pages from {pages_dir}; each crawl keeps {KEPT} addresses")
    per_address = {build: [] for build in builds}
    try:
        config = bench_open_crawl.write_config(work, server.port)
        for round_number in range(1, rounds + 1):
            results = {}
            threads = [threading.Thread(target=crawl, args=(build, config, results, build)) for build in builds]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            print(f"round {round_number}")
            for build in builds:
                first, last = results[build]
                kept = max(last[0] - first[0], 1)
                allocated = (last[2] - first[2]) / kept
                resident = (last[3] - first[3]) / kept
                average = last[1] / max(last[0], 1)
                per_address[build].append(allocated / average)
                parts = [(last[4 + k] - first[4 + k]) / kept for k in range(len(PARTS))]
                other = allocated - sum(parts)
                print(f"  {build}: {last[0]} kept ({average:.1f} bytes each): {allocated:.2f} bytes allocated an "
                      f"address ({allocated / average:.3f} of its bytes), {resident:.2f} resident "
                      f"({resident / average:.3f}); " +
                      ", ".join(f"{name} {part:.2f}" for name, part in zip(PARTS, parts)) + f", the rest {other:.2f}")
        for build in builds:
            ratios = per_address[build]
            spread = (max(ratios) - min(ratios)) / statistics.median(ratios) / 2
            print(f"{build}: median {statistics.median(ratios):.3f} of the addresses' bytes, "
                  f"runs {min(ratios):.3f}..{max(ratios):.3f} (±{spread * 100:.1f}%)")
    finally:
        server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
