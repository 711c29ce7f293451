#!/usr/bin/env bash
# 1. Start-up plus `initialize` on an empty vault: the whole process (start, one request, its
#    reply, end of input, exit), median of 20, wall and CPU time (user + system) and peak
#    memory, against build/mcp_startup_floor, a C++ program that only reads one line and
#    answers it. An assistant starts the server for every conversation.
# 2. search_notes and get_backlinks over a generated vault of 10,000 notes of about 3 KB, with
#    the search word in about 1% of them, against `grep -ril WORD VAULT` on the same vault.
#    Both read every file; the OS page cache is warm for both (the server caches nothing).
# Usage: bench/mcp_bench.sh [build-dir] [notes] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
notes=${2:-10000}
runs=${3:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
vault=$work/vault

mkdir -p "$work/empty" "$work/home"
HOME=$work/home XDG_CONFIG_HOME=$work/home/.config python3 - "$build" "$work/empty" <<'PY'
import os, statistics, subprocess, sys, time
build, empty = sys.argv[1], sys.argv[2]
runs = 20
line = b'{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",' \
       b'"capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}\n'

def once(argv):
    t = time.perf_counter()
    p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    p.stdin.write(line); p.stdin.flush()
    reply = p.stdout.readline()
    # Peak memory of the program itself, read while it waits for its next line: the child's
    # ru_maxrss would count this Python process, whose memory it shared until exec.
    with open(f"/proc/{p.pid}/status") as f:
        peak_kib = next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))
    p.stdin.close()
    _, status, usage = os.wait4(p.pid, 0)
    wall = (time.perf_counter() - t) * 1000
    p.returncode = 0  # reaped above
    assert b'"protocolVersion"' in reply and os.waitstatus_to_exitcode(status) == 0, (argv, reply, status)
    return wall, (usage.ru_utime + usage.ru_stime) * 1000, peak_kib / 1024

def measure(argv):
    once(argv)  # warm the page cache
    samples = [once(argv) for _ in range(runs)]
    return [statistics.median(s[i] for s in samples) for i in range(3)]

floor = measure([os.path.join(build, "mcp_startup_floor")])
mcp = measure([os.path.join(build, "tovalmere"), "--mcp", "--vault", empty])
print(f"start-up + initialize, empty vault, whole process, median of {runs}:")
print(f"floor (reads a line, answers it): {floor[0]:7.1f} ms wall  {floor[1]:6.1f} ms CPU  {floor[2]:5.1f} MiB peak")
print(f"tovalmere --mcp:                  {mcp[0]:7.1f} ms wall  {mcp[1]:6.1f} ms CPU  {mcp[2]:5.1f} MiB peak")
print(f"ratio to the floor:               {mcp[0] / floor[0]:7.2f}x wall    {mcp[1] / max(floor[1], 0.001):6.2f}x CPU   (goal: <= 3x, <= 20 MiB)")
PY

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
