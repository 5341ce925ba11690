# SPDX-License-Identifier: Apache-2.0
"""The open-web crawl benchmark: a crawl that meets new addresses on almost every page, as a crawl
of the real web does, where the closed web of bench_crawl.py rewrites every link into its 4,000
addresses.

nginx serves HOSTS hosts (o0.localhost ...) on loopback, and every address of them is a page: the
last letter or digit of its path picks one of 63 pages of the host, drawn from the page folder.
The pages keep their links' own paths. An absolute link's host (a real site's) becomes one of the
served hosts, chosen by the host's name, so a site's links all land on one served host; root and
relative links resolve into the page's own host. So each page brings tens of addresses never met
before, and the frontier's store and seen set grow past anything the closed web reaches.

Several builds of the adapter crawl at the same moment, each from all hosts' front pages, so all
see the same machine; each round stops a crawl once it has handled PAGES addresses. For each:
CPU per page (user and kernel), peak resident memory and its growth from the hello record on for
each address met, and the distinct addresses met (read and waiting, from its last progress line).

    python3 scripts/bench_open_crawl.py ROUNDS PAGES_DIR ADAPTER [ADAPTER ...]
    (ROUNDS, HOSTS and PAGES may be set: OPEN_HOSTS=300 OPEN_PAGES=4000)"""
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import zlib

import bench_crawl

HOSTS = int(os.environ.get("OPEN_HOSTS", "300"))
PAGES = int(os.environ.get("OPEN_PAGES", "4000"))
PICKS = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_"
ABSOLUTE = re.compile(rb"""(href\s*=\s*["']?\s*)(?:https?:)?//([^/"'\s?#>]+)""", re.IGNORECASE)


def write_web(pages_dir, web, port):
    """The served pages, their absolute links turned to served hosts, and each host's picks."""
    names = sorted(n for n in os.listdir(pages_dir) if n.endswith(".html"))
    if not names:
        raise SystemExit(f"no pages in {pages_dir}")
    os.makedirs(os.path.join(web, "pages"))

    def served_host(match):
        host = match.group(2).lower().rsplit(b"@", 1)[-1].split(b":")[0]
        k = zlib.crc32(host) % HOSTS
        return match.group(1) + f"http://o{k}.localhost:{port}".encode()
    for i, name in enumerate(names):
        with open(os.path.join(pages_dir, name), "rb") as f:
            page = ABSOLUTE.sub(served_host, f.read())
        with open(os.path.join(web, "pages", f"{i}.html"), "wb") as f:
            f.write(page)
    for k in range(HOSTS):
        picks = os.path.join(web, f"o{k}.localhost", "_p")
        os.makedirs(picks)
        for j, pick in enumerate(PICKS):
            page = os.path.join(web, "pages", f"{(k * len(PICKS) + j) % len(names)}.html")
            os.symlink(page, os.path.join(picks, f"{pick}.html"))
    return len(names)


class OpenNginx:
    def __init__(self, nginx, pages_dir, work):
        self.port = bench_crawl.free_port()
        web = os.path.join(work, "open-web")
        self.pages = write_web(pages_dir, web, self.port)
        self.process = bench_crawl.start_nginx(nginx, work, f"""\
  access_log off;
  map $uri $pick {{ "~(?<last>[0-9A-Za-z])$" $last; default "_"; }}
  server {{
    listen 127.0.0.1:{self.port};
    server_name ~^(?<site>o[0-9]+\\.localhost)$;
    root {web}/$site;
    location = /robots.txt {{ return 404; }}
    location / {{ try_files /_p/$pick.html =404; }}
  }}""")

    stop = bench_crawl.Nginx.stop


def write_config(work, port):
    """The corpus of the open web served at `port`: every host's front page its seeds."""
    seeds = [f"http://o{k}.localhost:{port}/" for k in range(HOSTS)]
    config = os.path.join(work, "open.toml")
    with open(config, "w") as f:
        f.write(f'corpus = "open"\nseeds = [{", ".join(json.dumps(s) for s in seeds)}]\n'
                f'allow = ["o*.localhost"]\nuser_agent = "{bench_crawl.AGENT}"\n')
    return config


PROGRESS = re.compile(rb"pellam: (\d+) read, (\d+) written, (\d+) waiting, (\d+) dropped")


def crawl(command, config, target, results, key):
    """Runs the adapter (`command`: its path, or a list of the words that start it) until it has
    handled `target` addresses; its figures into results[key]."""
    command = [command] if isinstance(command, str) else list(command)
    process = subprocess.Popen(command + ["--tarvex-interface", "1", "--config", config],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    handled, pending, progress, base = 0, b"", None, None
    out, err = process.stdout.fileno(), process.stderr.fileno()
    start = time.monotonic()
    try:
        while handled < target:
            ready, _, _ = select.select([out, err], [], [], 60)
            if not ready:
                print(f"  {key}: stalled after {handled} pages")
                break
            if err in ready:
                for match in PROGRESS.finditer(os.read(err, 1 << 16)):
                    progress = [int(n) for n in match.groups()]
            if out in ready:
                chunk = os.read(out, 1 << 16)
                if not chunk:
                    print(f"  {key}: the adapter ended")
                    break
                *lines, pending = (pending + chunk).split(b"\n")
                if base is None:  # resident at the hello record: the process before any address
                    base = bench_crawl.status_kib(process.pid, "VmRSS")
                handled += sum(line.startswith((b'{"t":"doc"', b'{"t":"skip"')) for line in lines)
        user, system = bench_crawl.ticks(process.pid)
        peak = bench_crawl.peak_kib(process.pid)
    finally:
        process.kill()
        process.wait()
    results[key] = {"handled": handled, "cpu": user + system, "system": system, "peak": peak,
                    "base": base or 0, "wall": time.monotonic() - start, "progress": progress}


def main():
    rounds, pages_dir, adapters = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    nginx = bench_crawl.find_nginx()
    if not nginx:
        raise SystemExit("no nginx here (bash scripts/install.sh bench)")
    work = tempfile.mkdtemp(prefix="pellam-open-")
    server = OpenNginx(nginx, pages_dir, work)
    print(f"open web: {HOSTS} hosts, {server.pages} pages from {pages_dir}; each crawl handles {PAGES}")
    try:
        config = write_config(work, server.port)
        per_page = {adapter: [] for adapter in adapters}
        for round_number in range(1, rounds + 1):
            results = {}
            threads = [threading.Thread(target=crawl, args=(adapter, config, PAGES, results, adapter))
                       for adapter in adapters]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            print(f"round {round_number}")
            for adapter in adapters:
                r = results[adapter]
                handled = max(r["handled"], 1)
                read, _, waiting, dropped = r["progress"] or (0, 0, 0, 0)
                per_page[adapter].append(r["cpu"] / handled * 1000)
                met = max(read + waiting, 1)
                print(f"  {adapter}: CPU per page {per_page[adapter][-1]:.3f} ms "
                      f"({r['system'] / handled * 1000:.3f} ms kernel), peak {r['peak'] / 1024:.1f} MiB "
                      f"({(r['peak'] - r['base']) * 1024 / met:.1f} bytes an address met over the "
                      f"{r['base'] / 1024:.1f} MiB at start), {read + waiting} addresses met ({read} "
                      f"read, {waiting} waiting, {dropped} dropped), {r['handled']} handled in "
                      f"{r['wall']:.1f} s")
        first = adapters[0]
        for adapter in adapters[1:]:
            ratios = [new / old for old, new in zip(per_page[first], per_page[adapter])]
            print(f"CPU per page, {adapter} / {first}: " + ", ".join(f"{x:.3f}" for x in ratios))
    finally:
        server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
