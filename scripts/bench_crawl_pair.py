# SPDX-License-Identifier: Apache-2.0
"""Two builds of the adapter side by side: the plain-HTTP crawl of bench_crawl.py run with both at
the same moment, each against its own sample-web server, so that both see the same machine
(whose speed drifts too much from one minute to the next for runs one after another to show a
change of a tenth). Prints, for each round, the CPU time per address of each and their ratio.

    python3 scripts/bench_crawl_pair.py ROUNDS OLD_ADAPTER NEW_ADAPTER SAMPLE_WEB PAGES_DIR"""
import sys
import tempfile
import threading

import bench_crawl


def crawl_once(adapter, server_binary, pages, results, key):
    work = tempfile.mkdtemp(prefix="pellam-pair-")
    server = bench_crawl.Server(server_binary, pages, work, "http")
    try:
        seed = f"http://b0.localhost:{server.port}/0.html"
        config = bench_crawl.write_config(work, "http", [seed])
        target = bench_crawl.HOSTS * bench_crawl.PAGES
        results[key] = bench_crawl.crawl([adapter], config, target)
    finally:
        server.stop()


def main():
    rounds, old, new, server_binary, pages = int(sys.argv[1]), *sys.argv[2:6]
    ratios = []
    for round_number in range(1, rounds + 1):
        results = {}
        threads = [threading.Thread(target=crawl_once, args=(binary, server_binary, pages, results, key))
                   for key, binary in (("old", old), ("new", new))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        per = {key: r["cpu"] / max(r["handled"], 1) * 1000 for key, r in results.items()}
        user = {key: (r["cpu"] - r["system"]) / max(r["handled"], 1) * 1000 for key, r in results.items()}
        ratios.append(per["new"] / per["old"])
        print(f"round {round_number}: CPU per address {per['old']:.3f} ms (user {user['old']:.3f}) "
              f"-> {per['new']:.3f} ms (user {user['new']:.3f}), new/old {ratios[-1]:.3f}; "
              f"handled {results['old']['handled']} and {results['new']['handled']}")
    print(f"new/old over {rounds} rounds: {min(ratios):.3f} to {max(ratios):.3f}")


if __name__ == "__main__":
    main()
