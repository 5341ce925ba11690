"""The end-to-end crawl benchmark: a generated local web of 200 hosts with 20 pages each (real
pages of ../shared/corpus with their links rewritten into that web), crawled by pellam until all
4,000 pages are handled. Reports wall time against the politeness bound, CPU time per page and
peak memory."""
import collections
import json
import os
import select
import subprocess
import sys
import tempfile
import time

HOSTS, PAGES = 200, 20
# The least time the delays allow: a host's first page right after its robots file, then every
# further page at least one second after the one before.
POLITENESS_BOUND = (PAGES - 1) * 1.0


def ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def main():
    pellam, server_binary, pages = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="pellam-bench-")
    server = subprocess.Popen([server_binary, "--bench-web", pages], stdout=subprocess.PIPE, text=True)
    port = int(server.stdout.readline().split()[1])
    config = os.path.join(work, "corpus.toml")
    with open(config, "w") as f:
        f.write(f'corpus = "bench"\nseeds = ["http://b0.localhost:{port}/0.html"]\n'
                'allow = ["b*.localhost"]\nuser_agent = "PellamBench/1.0 (+https://pellam.test/)"\n')
    start = time.monotonic()
    adapter = subprocess.Popen([pellam, "--tarvex-interface", "1", "--config", config],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    handled = docs = 0
    reasons = collections.Counter()
    try:
        while handled < HOSTS * PAGES:
            ready, _, _ = select.select([adapter.stdout], [], [], 60)
            if not ready:
                print(f"stalled after {handled} pages")
                break
            line = adapter.stdout.readline()
            if line.startswith('{"t":"doc"'):
                handled += 1
                docs += 1
            elif line.startswith('{"t":"skip"'):
                handled += 1
                reasons[json.loads(line)["reason"]] += 1
            elif not line:
                print("the adapter ended")
                break
        wall = time.monotonic() - start
        cpu = ticks(adapter.pid)
        peak = peak_kib(adapter.pid)
    finally:
        adapter.kill()
        server.kill()
    print(f"pages handled            {handled} ({docs} documents)")
    for reason, count in reasons.most_common(5):
        print(f"  skipped {count:5d}          {reason}")
    print(f"wall time                {wall:.2f} s")
    print(f"politeness bound         {POLITENESS_BOUND:.2f} s")
    print(f"wall / bound             {wall / POLITENESS_BOUND:.3f}")
    print(f"CPU time per page        {cpu / max(handled, 1) * 1000:.3f} ms")
    print(f"peak memory              {peak / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
