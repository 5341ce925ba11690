# SPDX-License-Identifier: Apache-2.0
"""The end-to-end crawl benchmark: a generated local web of 200 hosts with 20 pages each (the
benchmark pages with their links rewritten into that web), crawled until all 4,000
pages are handled, once over plain HTTP and once over TLS (the server's test certificate trusted
through pellam-trusting). The plain HTTP crawl runs twice: against the sample-web server, and
against nginx serving the same pages from files, as real sites serve them (nginx writes a page in
a few large writes, where the sample-web server makes many small ones, which wake the adapter
more often). A third run seeds all 200 hosts over TLS with the plain pellam, whose
built-in roots refuse the test certificate: the cost of a try whose connection fails (a robots
file that cannot be read is tried again, ten times, before its host's pages give skips).

For each run: wall time against the politeness bound, CPU time per page (user and system) and
per byte of page beside the benchmarks' memchr pass over the benchmark pages in the same run,
peak memory, and from the server's log the requests, the connections they came on, and the TLS
handshakes that were full or resumed."""
import collections
import json
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HOSTS, PAGES = 200, 20
# The least time the delays allow: a host's first page right after its robots file, then every
# further page at least one second after the one before.
POLITENESS_BOUND = (PAGES - 1) * 1.0
REFUSED_SECONDS = 20
AGENT = "PellamBench/1.0 (+https://pellam.test/)"


def ticks(pid):
    """User and system CPU seconds of a running process."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    tick = os.sysconf("SC_CLK_TCK")
    return int(fields[11]) / tick, int(fields[12]) / tick


def status_kib(pid, field):
    """A memory figure of a running process, in KiB: VmHWM (its peak resident), VmRSS (now)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def peak_kib(pid):
    return status_kib(pid, "VmHWM")


def make_certificate(work):
    """A self-signed certificate naming every host of the generated web."""
    cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")  # as the server wants
    names = ",".join(f"DNS:b{k}.localhost" for k in range(HOSTS))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                    "/CN=pellam-bench", "-addext", f"subjectAltName={names}", "-keyout", key,
                    "-out", cert], check=True, capture_output=True)
    return cert


class Server:
    def __init__(self, binary, pages, work, name, tls=False):
        self.log = os.path.join(work, f"{name}.log")
        command = [binary, "--bench-web", pages, "--log", self.log]
        if tls:
            command += ["--tls", work]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline().split()[1])

    def stop(self):
        self.process.kill()
        self.process.wait()

    def connections(self):
        """Requests, connections (client ports), TLS handshakes of each kind, body bytes of pages."""
        ports, sessions, requests, page_bytes = set(), collections.Counter(), 0, 0
        with open(self.log) as f:
            for line in f:
                fields = line.split(" ", 7)
                requests += 1
                if fields[2] != "/robots.txt":
                    page_bytes += int(fields[6])
                if fields[4] not in ports:
                    ports.add(fields[4])
                    sessions[fields[5]] += 1
        return requests, len(ports), sessions, page_bytes


def free_port():
    """A free loopback port, for a server whose pages' links must name its port beforehand."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_nginx(nginx, work, http_lines):
    """nginx in the foreground, one worker, files under `work`, with `http_lines` (its server and
    anything else) inside the http block; returns the process once its port listens."""
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""{"user root;" if os.geteuid() == 0 else ""}
worker_processes 1;
daemon off;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 1024; }}
http {{
  types {{ text/html html; }}
  default_type application/octet-stream;
  keepalive_timeout 60s;
  keepalive_requests 1000000;
  client_body_temp_path {work}/nginx-body;
{http_lines}
}}
""")
    port = int(re.search(r"listen 127\.0\.0\.1:(\d+);", http_lines).group(1))
    process = subprocess.Popen([nginx, "-c", conf, "-p", work, "-e", f"{work}/nginx-error.log"])
    for _ in range(100):  # until it listens
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return process
        except OSError:
            time.sleep(0.05)
    process.kill()
    raise RuntimeError("nginx did not start")


def find_nginx():
    """The nginx binary, or nothing when it is not installed (bash scripts/install.sh bench)."""
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    return nginx if os.access(nginx, os.X_OK) else None


def stop_nginx(process):
    process.terminate()  # nginx's fast shutdown, which ends its worker too
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Nginx:
    """nginx on loopback serving the bench web written out by the sample-web server, with an
    access log in the sample-web server's format (every connection "plain")."""

    def __init__(self, nginx, server_binary, pages, work):
        self.port = free_port()
        web = os.path.join(work, "nginx-web")
        subprocess.run([server_binary, "--bench-web", pages, "--port", str(self.port),
                        "--write-bench-web", web], check=True)
        self.log = os.path.join(work, "nginx.log")
        self.process = start_nginx(nginx, work, f"""\
  log_format bench '$msec $host $uri $status $remote_port plain $body_bytes_sent $http_user_agent';
  access_log {self.log} bench;
  server {{
    listen 127.0.0.1:{self.port};
    server_name ~^(?<site>b[0-9]+\.localhost)$;
    root {web}/$site;
  }}""")

    def stop(self):
        stop_nginx(self.process)

    connections = Server.connections


class CountingRelay:
    """A loopback port that passes every connection on to `port` and counts them: the tries of a
    crawl whose every request fails before any answer, which no server's log shows."""

    def __init__(self, port):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.accepted = 0
        threading.Thread(target=self._accept, args=(port,), daemon=True).start()

    def _accept(self, port):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            self.accepted += 1
            upstream = socket.create_connection(("127.0.0.1", port))
            for a, b in ((client, upstream), (upstream, client)):
                threading.Thread(target=self._pump, args=(a, b), daemon=True).start()

    @staticmethod
    def _pump(source, sink):
        try:
            while chunk := source.recv(65536):
                sink.sendall(chunk)
        except OSError:
            pass
        finally:
            for end in (source, sink):
                try:
                    end.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def stop(self):
        self.listener.close()


def crawl_for(command, config, seconds):
    """Runs the adapter for `seconds`: its CPU seconds (user and system) and peak memory."""
    adapter = subprocess.Popen(command + ["--tarvex-interface", "1", "--config", config],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(seconds)
        user, system = ticks(adapter.pid)
        peak = peak_kib(adapter.pid)
    finally:
        adapter.kill()
        adapter.wait()
    return {"cpu": user + system, "system": system, "peak": peak}


def crawl(command, config, target):
    start = time.monotonic()
    adapter = subprocess.Popen(command + ["--tarvex-interface", "1", "--config", config],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    handled = docs = 0
    reasons = collections.Counter()
    # Read from the descriptor itself, lines split here: a buffered reader may hold whole lines
    # that select() cannot see, and the last records would then wait for a timeout.
    fd = adapter.stdout.fileno()
    pending = b""
    try:
        while handled < target:
            ready, _, _ = select.select([fd], [], [], 60)
            if not ready:
                print(f"  stalled after {handled} pages")
                break
            chunk = os.read(fd, 1 << 16)
            if not chunk:
                print("  the adapter ended")
                break
            *lines, pending = (pending + chunk).split(b"\n")
            for line in lines:
                if line.startswith(b'{"t":"doc"'):
                    handled += 1
                    docs += 1
                elif line.startswith(b'{"t":"skip"'):
                    handled += 1
                    reasons[json.loads(line)["reason"]] += 1
        wall = time.monotonic() - start
        user, system = ticks(adapter.pid)
        peak = peak_kib(adapter.pid)
    finally:
        adapter.kill()
        adapter.wait()
    return {"handled": handled, "docs": docs, "reasons": reasons, "wall": wall,
            "cpu": user + system, "system": system, "peak": peak}


def report(title, result, server, hosts, bound=None, memchr_rate=None):
    """`memchr_rate`: a function giving the memchr pass's rate around the crawl (the machine's
    speed drifts over a run)."""
    requests, connections, sessions, page_bytes = server.connections()
    handled = max(result["handled"], 1)
    print(title)
    print(f"  addresses handled        {result['handled']} ({result['docs']} documents)")
    for reason, count in result["reasons"].most_common(3):
        print(f"    skipped {count:5d}        {reason[:100]}")
    print(f"  wall time                {result['wall']:.2f} s")
    if bound:
        print(f"  politeness bound         {bound:.2f} s")
        print(f"  wall / bound             {result['wall'] / bound:.3f}")
    print(f"  CPU time per address     {result['cpu'] / handled * 1000:.3f} ms "
          f"({result['system'] / handled * 1000:.3f} ms of it in the kernel)")
    if page_bytes and memchr_rate:
        per_byte = result["cpu"] / page_bytes
        rate = memchr_rate()
        print(f"  CPU per byte of page     {per_byte * 1e9:.2f} ns ({per_byte * rate:.1f} times "
              f"a memchr pass over it at {rate / 1e9:.2f} GB/s, {page_bytes / 1e6:.0f} MB of pages)")
    print(f"  peak memory              {result['peak'] / 1024:.1f} MiB")
    print(f"  requests served          {requests}")
    print(f"  connections opened       {connections} "
          f"({connections / max(requests, 1):.3f} per request, {connections / hosts:.3f} per host)")
    if sessions.get("full") or sessions.get("resumed"):
        print(f"  TLS handshakes           {sessions['full']} full, {sessions['resumed']} resumed")
    return result["cpu"] / handled


def write_config(work, name, seeds):
    path = os.path.join(work, f"{name}.toml")
    with open(path, "w") as f:
        f.write(f'corpus = "bench"\nseeds = [{", ".join(json.dumps(s) for s in seeds)}]\n'
                f'allow = ["b*.localhost"]\nuser_agent = "{AGENT}"\n')
    return path


def memchr_rate(bench_binary):
    """Bytes per second of the benchmarks' memchr pass over the benchmark pages, in this run."""
    out = subprocess.run([bench_binary, "--benchmark_filter=BM_MemchrBaseline$",
                          "--benchmark_format=json"], capture_output=True, text=True, check=True)
    return json.loads(out.stdout)["benchmarks"][0]["bytes_per_second"]


def main():
    pellam, trusting, server_binary, pages, bench_binary = sys.argv[1:6]
    # The memchr pass is measured before and after each crawl, and the two averaged: the machine's
    # speed may change during a run, and a single measurement at the start would carry that
    # change into the ratio.
    before = [memchr_rate(bench_binary)]

    def around():
        after = memchr_rate(bench_binary)
        rate = (before[0] + after) / 2
        before[0] = after
        return rate
    work = tempfile.mkdtemp(prefix="pellam-bench-")
    cert = make_certificate(work)
    per_address = {}

    server = Server(server_binary, pages, work, "http")
    try:
        config = write_config(work, "http", [f"http://b0.localhost:{server.port}/0.html"])
        result = crawl([pellam], config, HOSTS * PAGES)
        per_address["http"] = report("plain HTTP crawl", result, server, HOSTS, POLITENESS_BOUND, around)
    finally:
        server.stop()

    nginx = find_nginx()
    if nginx:
        server = Nginx(nginx, server_binary, pages, work)
        try:
            config = write_config(work, "nginx", [f"http://b0.localhost:{server.port}/0.html"])
            result = crawl([pellam], config, HOSTS * PAGES)
            per_address["nginx"] = report("plain HTTP crawl, served by nginx", result, server, HOSTS,
                                          POLITENESS_BOUND, around)
        finally:
            server.stop()
            shutil.rmtree(os.path.join(work, "nginx-web"), ignore_errors=True)
    else:
        print("plain HTTP crawl, served by nginx: no nginx here (bash scripts/install.sh bench)")

    server = Server(server_binary, pages, work, "https", tls=True)
    try:
        config = write_config(work, "https", [f"https://b0.localhost:{server.port}/0.html"])
        result = crawl([trusting, cert], config, HOSTS * PAGES)
        per_address["https"] = report("TLS crawl", result, server, HOSTS, POLITENESS_BOUND, around)
    finally:
        server.stop()

    # A host whose robots file cannot be read is asked again, backing off, ten times over about
    # eight minutes before its pages give skips: the run counts the tries of its first
    # REFUSED_SECONDS instead, each a connection and a refused handshake.
    server = Server(server_binary, pages, work, "refused", tls=True)
    relay = CountingRelay(server.port)
    try:
        seeds = [f"https://b{k}.localhost:{relay.port}/0.html" for k in range(HOSTS)]
        config = write_config(work, "refused", seeds)
        result = crawl_for([pellam], config, REFUSED_SECONDS)
        tries = max(relay.accepted, 1)
        print("TLS hosts whose certificate is refused (their robots files tried again and again)")
        print(f"  tries in {REFUSED_SECONDS} s        {relay.accepted} ({relay.accepted / HOSTS:.1f} a host)")
        print(f"  CPU time per try         {result['cpu'] / tries * 1000:.3f} ms "
              f"({result['system'] / tries * 1000:.3f} ms of it in the kernel)")
        print(f"  peak memory              {result['peak'] / 1024:.1f} MiB")
        per_address["refused"] = result["cpu"] / tries
    finally:
        relay.stop()
        server.stop()

    http = per_address["http"]
    if "nginx" in per_address:
        print(f"nginx crawl CPU per page / sample-web     {per_address['nginx'] / http:.2f}")
    print(f"TLS crawl CPU per page / plain HTTP       {per_address['https'] / http:.2f}")
    print(f"refused TLS try CPU / plain HTTP page     {per_address['refused'] / http:.2f}")


if __name__ == "__main__":
    main()
