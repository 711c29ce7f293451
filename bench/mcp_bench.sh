#!/usr/bin/env bash
# search_notes and get_backlinks over a generated vault of 10,000 notes of about 3 KB, with
# the search word in about 1% of them, against `grep -ril WORD VAULT` on the same vault.
# Both read every file; the OS page cache is warm for both (the server caches nothing).
# Usage: bench/mcp_bench.sh [build-dir] [notes] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
notes=${2:-10000}
runs=${3:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
vault=$work/vault

python3 - "$vault" "$notes" <<'PY'
import os, random, sys
vault, n = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
words = ("river stone ledger harbor lantern quiet orchard signal winter copper meadow archive "
         "captain voyage thunder violet garden mirror saddle beacon").split()
for i in range(n):
    folder = os.path.join(vault, f"Folder {i % 100:02d}")
    os.makedirs(folder, exist_ok=True)
    body = []
    while sum(len(w) + 1 for w in body) < 2900:
        body.append(rng.choice(words))
    if i % 100 == 37:   # 1% of the notes hold the word and link to the target
        body.insert(rng.randrange(len(body)), "Zephyrine")
        body.insert(rng.randrange(len(body)), "[[Target Note|the target]]")
    rows, row = [], []
    for token in body:  # lines of about 80 bytes, never breaking a token
        if row and sum(len(t) + 1 for t in row) + len(token) > 80:
            rows.append(" ".join(row)); row = []
        row.append(token)
    lines = "\n".join(rows + [" ".join(row)])
    with open(os.path.join(folder, f"Note {i:05d}.md"), "w") as f:
        f.write(f'---\nid: n{i}\ntype: note\ntags: ["t{i % 7}"]\nstatus: ""\nupdated: 2024-01-01T00:00:00.000Z\n---\n{lines}\n')
with open(os.path.join(vault, "Target Note.md"), "w") as f:
    f.write("The target.\n")
PY

python3 - "$build/tovalmere" "$vault" "$runs" <<'PY'
import json, statistics, subprocess, sys, time
exe, vault, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])

def median_ms(fn):
    fn()  # warm the page cache
    samples = []
    for _ in range(runs):
        t = time.perf_counter(); fn(); samples.append((time.perf_counter() - t) * 1000)
    return statistics.median(samples)

def grep():
    out = subprocess.run(["grep", "-ril", "zephyrine", vault], capture_output=True, check=True).stdout
    grep.count = out.count(b"\n")

srv = subprocess.Popen([exe, "--mcp", "--vault", vault], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL)
ids = iter(range(1, 1 << 30))
def call(name, args):
    msg = {"jsonrpc": "2.0", "id": next(ids), "method": "tools/call", "params": {"name": name, "arguments": args}}
    srv.stdin.write((json.dumps(msg) + "\n").encode()); srv.stdin.flush()
    reply = json.loads(srv.stdout.readline())
    return reply["result"]["content"][0]["text"]

def search():
    search.text = call("search_notes", {"query": "zephyrine", "limit": 50})
def backlinks():
    backlinks.text = call("get_backlinks", {"note": "Target Note"})

floor = median_ms(grep)
s = median_ms(search)
b = median_ms(backlinks)
srv.stdin.close(); srv.wait()
print(f"vault: {grep.count} of the notes hold the word; median of {runs} runs")
print(f"grep -ril (floor):  {floor:8.1f} ms")
print(f"search_notes:       {s:8.1f} ms   ratio {s / floor:4.2f}   ({search.text.count(chr(10)) + 1} lines)")
print(f"get_backlinks:      {b:8.1f} ms   ratio {b / floor:4.2f}   ({backlinks.text.count(chr(10)) + 1} lines)")
PY
