# SPDX-License-Identifier: Apache-2.0
"""Drives the demonstration crawl: starts the sample web and pellam, shows each record on one
readable line as it arrives, and stops both once no record has come for a while (the crawl is
idle: pellam itself never ends)."""
import json
import os
import select
import subprocess
import sys
import tempfile
import time

IDLE_SECONDS = 8


def show(record):
    kind = record.get("t")
    if kind == "hello":
        return f"hello  adapter {record['adapter']}, interface {record['interface']}"
    if kind == "doc":
        text = record["text"].replace("\n", " / ")
        title = record.get("title", "(no title)")
        return f"doc    {record['address']}  [{title}]  {len(text)} chars: {text[:60]}..."
    if kind == "skip":
        return f"skip   {record['address']}  ({record['reason']})"
    if kind == "mark":
        return f"mark   cursor {record['cursor']}"
    return json.dumps(record)


def main():
    pellam, server_binary, web = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="pellam-demo-")
    server = subprocess.Popen([server_binary, "--root", web, "--log", os.path.join(work, "requests.log")],
                              stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline().split()[1])
        with open(os.path.join(web, "corpus.toml")) as f:
            corpus = f.read().replace("{{PORT}}", str(port))
        config = os.path.join(work, "corpus.toml")
        with open(config, "w") as f:
            f.write(corpus)
        print(f"sample web on 127.0.0.1:{port}; corpus file {config}\n", flush=True)
        adapter = subprocess.Popen([pellam, "--tarvex-interface", "1", "--config", config],
                                   stdout=subprocess.PIPE, text=True)
        try:
            last = time.monotonic()
            while time.monotonic() - last < IDLE_SECONDS:
                ready, _, _ = select.select([adapter.stdout], [], [], 0.5)
                if not ready:
                    continue
                line = adapter.stdout.readline()
                if not line:
                    break
                last = time.monotonic()
                print(show(json.loads(line)), flush=True)
            print(f"\nno record for {IDLE_SECONDS} s: the crawl is idle (pellam would sleep and "
                  "wait for revisits); stopping.")
        finally:
            adapter.terminate()
            adapter.wait()
        with open(os.path.join(work, "requests.log")) as f:
            print(f"the sample web answered {sum(1 for _ in f)} requests")
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    main()
