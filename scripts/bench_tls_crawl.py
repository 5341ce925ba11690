# SPDX-License-Identifier: Apache-2.0
"""The TLS crawl benchmark: what a page costs over HTTPS against plain HTTP, with nginx serving the
same pages both ways, as real sites serve them (TLS 1.2 and 1.3, an ECDSA P-256 certificate, nginx's
own defaults for sessions).

Two shapes of web, each a set of hosts (t0.localhost ...) of PAGES pages each, drawn in turn from
the page folder: 40 hosts of 15 pages, where a connection serves many pages, and 200 hosts of 3,
where the handshake weighs more. Every quoted link of a page becomes a root-relative link to a
page of its own host, so one web serves every port and both schemes, and each crawl handles exactly
its web's pages (the robots files answer 404).

Each build crawls each web over HTTP and over HTTPS (the test certificate trusted through
pellam-trusting, built from the same sources), all at the same moment, so all see the same
machine; each build has its own pair of ports, so nginx's log tells its connections and TLS
handshakes apart. For each crawl: CPU per page (user and kernel), peak resident memory, and for
HTTPS the connections and the handshakes that were full or resumed, with the protocol and cipher
nginx chose.

    python3 scripts/bench_tls_crawl.py ROUNDS PAGES_DIR TRUSTING [TRUSTING ...]
    (TRUSTING: a build's pellam-trusting; TLS_SHAPES="40x15,200x3" may be set)"""
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

import bench_crawl
import bench_open_crawl

SHAPES = [tuple(int(n) for n in shape.split("x"))
          for shape in os.environ.get("TLS_SHAPES", "40x15,200x3").split(",")]
QUOTED_LINK = re.compile(rb"""(href\s*=\s*)(["'])[^"']*\2""", re.IGNORECASE)
UNQUOTED_LINK = re.compile(rb"""href(\s*=\s*[^"'\s])""", re.IGNORECASE)


def write_web(pages_dir, web, hosts, per_host):
    """Page j of host k is saved page (k * per_host + j) of the folder; its n-th quoted link leads
    to page (j * 7 + n) of the same host, and a last link to the next page, so that every page of a
    host is reached from its first."""
    names = sorted(n for n in os.listdir(pages_dir) if n.endswith(".html"))
    if not names:
        raise SystemExit(f"no pages in {pages_dir}")
    sources = []
    for name in names:
        with open(os.path.join(pages_dir, name), "rb") as f:
            sources.append(UNQUOTED_LINK.sub(rb"data\1", f.read()))
    for k in range(hosts):
        folder = os.path.join(web, f"t{k}.localhost")
        os.makedirs(folder)
        for j in range(per_host):
            n = 0

            def link(match):
                nonlocal n
                n += 1
                return match.group(1) + f'"/{(j * 7 + n) % per_host}.html"'.encode()
            page = QUOTED_LINK.sub(link, sources[(k * per_host + j) % len(sources)])
            page += f'<p><a href="/{(j + 1) % per_host}.html">next</a></p>'.encode()
            with open(os.path.join(folder, f"{j}.html"), "wb") as f:
                f.write(page)


def make_certificate(work, hosts):
    """A self-signed certificate naming every host of the web."""
    cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
    names = ",".join(f"DNS:t{k}.localhost" for k in range(hosts))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                    "/CN=pellam-tls-bench", "-addext", f"subjectAltName={names}", "-keyout", key,
                    "-out", cert], check=True, capture_output=True)
    return cert, key


def start_servers(nginx, work, web, cert, key, count):
    """nginx with `count` pairs of ports (plain, TLS) over the same web; returns it, the pairs and
    its log."""
    pairs = [(bench_crawl.free_port(), bench_crawl.free_port()) for _ in range(count)]
    log = os.path.join(work, "access.log")
    site = """    server_name ~^(?<site>t[0-9]+\\.localhost)$;
    root {web}/$site;
    location = /robots.txt {{ return 404; }}"""
    servers = []
    for plain, tls in pairs:
        servers.append(f"""  server {{
    listen 127.0.0.1:{plain};
{site.format(web=web)}
  }}
  server {{
    listen 127.0.0.1:{tls} ssl;
    ssl_certificate {cert};
    ssl_certificate_key {key};
    ssl_protocols TLSv1.2 TLSv1.3;
{site.format(web=web)}
  }}""")
    process = bench_crawl.start_nginx(nginx, work, f"""\
  log_format tls '$server_port $connection $ssl_session_reused $ssl_protocol $ssl_cipher';
  access_log {log} tls;
""" + "\n".join(servers))
    return process, pairs, log


def handshakes(log, port):
    """Connections to `port` in nginx's log so far, each counted once: (full, resumed, protocols
    and ciphers)."""
    seen, full, resumed, kinds = set(), 0, 0, collections.Counter()
    with open(log) as f:
        for line in f:
            fields = line.split()
            if fields[0] != str(port) or fields[1] in seen:
                continue
            seen.add(fields[1])
            if fields[2] == "r":
                resumed += 1
            else:
                full += 1
            kinds[f"{fields[3]} {fields[4]}"] += 1
    return full, resumed, kinds


def run_shape(nginx, pages_dir, work, hosts, per_host, rounds, builds):
    web = os.path.join(work, f"web-{hosts}x{per_host}")
    write_web(pages_dir, web, hosts, per_host)
    cert, key = make_certificate(work, hosts)
    process, pairs, log = start_servers(nginx, work, web, cert, key, len(builds))
    print(f"{hosts} hosts of {per_host} pages ({hosts * per_host} pages from {pages_dir})")
    try:
        configs = {}
        for build, (plain, tls) in zip(builds, pairs):
            for scheme, port in (("http", plain), ("https", tls)):
                path = os.path.join(work, f"{len(configs)}.toml")
                seeds = ", ".join(f'"{scheme}://t{k}.localhost:{port}/0.html"' for k in range(hosts))
                with open(path, "w") as f:
                    f.write(f'corpus = "tls"\nseeds = [{seeds}]\nallow = ["t*.localhost"]\n'
                            f'user_agent = "{bench_crawl.AGENT}"\n')
                configs[build, scheme] = path
        ratios = {build: [] for build in builds}
        for round_number in range(1, rounds + 1):
            open(log, "w").close()
            results = {}
            threads = [threading.Thread(target=bench_open_crawl.crawl,
                                        args=([build, cert], configs[key], hosts * per_host, results, key))
                       for key in configs for build in [key[0]]]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            print(f"  round {round_number}")
            for build, (_, tls) in zip(builds, pairs):
                cost = {scheme: results[build, scheme]["cpu"] / max(results[build, scheme]["handled"], 1) * 1000
                        for scheme in ("http", "https")}
                kernel = results[build, "https"]["system"] / max(results[build, "https"]["handled"], 1) * 1000
                ratios[build].append(cost["https"] / cost["http"])
                full, resumed, kinds = handshakes(log, tls)
                peak = {scheme: results[build, scheme]["peak"] / 1024 for scheme in ("http", "https")}
                print(f"    {build}: CPU per page {cost['http']:.3f} ms over HTTP, {cost['https']:.3f} ms "
                      f"over HTTPS ({kernel:.3f} ms kernel), HTTPS / HTTP {ratios[build][-1]:.2f}; "
                      f"peak resident {peak['http']:.1f} MiB over HTTP, {peak['https']:.1f} MiB over HTTPS; "
                      f"{full} full handshakes, {resumed} resumed ({', '.join(kinds)})")
        for build in builds:
            print(f"  HTTPS / HTTP, {build}: " + ", ".join(f"{x:.2f}" for x in ratios[build]))
    finally:
        bench_crawl.stop_nginx(process)
        shutil.rmtree(web, ignore_errors=True)


def main():
    rounds, pages_dir, builds = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    nginx = bench_crawl.find_nginx()
    if not nginx:
        raise SystemExit("no nginx here (bash scripts/install.sh bench)")
    work = tempfile.mkdtemp(prefix="pellam-tls-")
    try:
        for hosts, per_host in SHAPES:
            run_shape(nginx, pages_dir, work, hosts, per_host, rounds, builds)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
