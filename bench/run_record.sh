#!/usr/bin/env bash
# The QR list's load of the QR-code file at sign-in (no resident shown yet: every row is read and
# printed, none kept) beside the best Python 3 equivalent (standard library): the file read
# once under the lock, its rows printed one by one as csv reads them, only the owner's kept.
# Two files per size: short rows of codes, and the header with one line of semicolons only, a row
# of as many empty fields. "cold" is the first load in a fresh process (page cache warm), what a
# user waits for at sign-in; "warm" the median of repeats in it; "peak 1st" the fresh process's
# peak memory after the first load, "peak all" after the repeats too, also beside the file's size
# and beside the same process loading a file of the header only. The limit is the file read
# through once into one reused buffer, in process. Contenders' processes alternate. Both sides'
# printed output is compared byte for byte; the script fails when it differs.
# Usage: bench/run_record.sh [build folder, default build-bench] [sizes in MiB, default "25 100"]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
sizes=${2:-25 100}
source "$root/bench/build.sh"
bench_build "$build" bench_record
bench=$build/bench/bench_record
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$bench" "$work" $sizes <<'PY'
import filecmp, json, os, statistics, subprocess, sys

bench, work, sizes = sys.argv[1], sys.argv[2], [int(s) for s in sys.argv[3:]]
PROCESSES = 3  # fresh processes per figure and contender

LOAD = r'''
import csv, fcntl, io, json, resource, sys, time
path, owner, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
owner = None if owner == "-" else owner
csv.field_size_limit(sys.maxsize)  # a field may be longer than csv's 128 KiB
out = sys.stdout

def load():
    with open(path, encoding="utf-8", newline="") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        text = f.read()
        fcntl.flock(f, fcntl.LOCK_UN)
    write = out.write
    kept, rows, ownerless = [], 0, 0
    write("[")
    for row in csv.reader(io.StringIO(text, newline=""), delimiter=";"):
        if rows:
            write(", ")
            if len(row) < 2:
                ownerless = ownerless or rows + 1
            elif owner is not None and row[1] == owner:
                kept.append(row)
        write(repr(row))
        rows += 1
    write("]\n")
    if not rows or ownerless:
        raise ValueError("no header" if not rows else f"row {ownerless} without owner")
    write(repr(kept) + "\n")
    data = [{"text": ", ".join(row)} for row in kept]
    write("Update Table\n")
    write(repr(data) + "\n")
    if data:
        write("Letztes Element in data: " + repr(data[-1]) + "\n")
    out.flush()
    return len(data)

start = time.perf_counter()
entries = load()
cold = (time.perf_counter() - start) * 1000
cold_peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
warm = []
for _ in range(runs):
    start = time.perf_counter()
    load()
    warm.append((time.perf_counter() - start) * 1000)
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(json.dumps({"cold_ms": cold, "warm_ms": sorted(warm)[len(warm) // 2] if warm else 0,
                  "cold_peak_mib": cold_peak / 1024, "peak_mib": peak / 1024,
                  "entries": entries}), file=sys.stderr)
'''

def cpp(path, runs, out=os.devnull):
    return [bench, f"--load={path}", f"--runs={runs}"], out

def python(path, runs, out=os.devnull):
    return [sys.executable, "-c", LOAD, path, "-", str(runs)], out

def run(contender):
    cmd, out = contender
    with open(out, "wb") as stdout:
        done = subprocess.run(cmd, check=True, stdout=stdout, stderr=subprocess.PIPE, text=True)
    return json.loads(done.stderr.strip().splitlines()[-1])

def medians(runs):
    return {k: statistics.median(r[k] for r in runs) for k in runs[0]}

failed = False
header_only = f"{work}/header.csv"
subprocess.run([bench, f"--write-semicolons={header_only}", "--bytes=0"], check=True)
with open(header_only, "r+b") as f:
    f.truncate(len(f.readline()))
footprint = medians([run(cpp(header_only, 0)) for _ in range(PROCESSES)])["peak_mib"]
print(f"process loading a file of the header only: peak {footprint:.1f} MiB")

for mib in sizes:
    for kind in ("rows", "semicolons"):
        path = f"{work}/{kind}-{mib}.csv"
        subprocess.run([bench, f"--write-{kind}={path}", f"--bytes={mib << 20}"], check=True)
        size = os.path.getsize(path) / 2**20
        limit = medians([json.loads(subprocess.run([bench, f"--limit={path}"], check=True,
                                                   capture_output=True, text=True).stdout)
                         for _ in range(5)])["limit_ms"]
        # The printed output of a first load, both sides.
        ours, theirs = f"{work}/cpp.out", f"{work}/py.out"
        run(cpp(path, 0, ours))
        run(python(path, 0, theirs))
        printed = os.path.getsize(ours)
        same = filecmp.cmp(ours, theirs, shallow=False)
        os.remove(ours)
        os.remove(theirs)
        # Alternating fresh processes; Python repeats less on the line of semicolons.
        c_runs, p_runs = [], []
        for _ in range(PROCESSES):
            c_runs.append(run(cpp(path, 3)))
            p_runs.append(run(python(path, 1 if kind == "semicolons" else 3)))
        c, p = medians(c_runs), medians(p_runs)
        what = ("short rows of codes" if kind == "rows"
                else "the header and one line of semicolons")
        print(f"\nQR list load at sign-in, {size:.0f} MiB of {what}; limit (read once, in "
              f"process) {limit:.1f} ms")
        print(f"{'':<8} {'C++':>12} {'Py best':>12} {'best/C++':>9}")
        for phase in ("cold", "warm"):
            print(f"{phase:<8} {c[phase + '_ms']:10.1f}ms {p[phase + '_ms']:10.1f}ms "
                  f"{p[phase + '_ms'] / c[phase + '_ms']:8.1f}x")
        for phase, key in (("peak 1st", "cold_peak_mib"), ("peak all", "peak_mib")):
            print(f"{phase:<8} {c[key]:9.1f}MiB {p[key]:9.1f}MiB {p[key] / c[key]:8.1f}x")
        for phase, key in (("first load", "cold_peak_mib"), ("all loads", "peak_mib")):
            print(f"C++ peak, {phase}: {c[key] / size:.2f}x the file; above the header-only "
                  f"process {c[key] - footprint:.1f} MiB, {(c[key] - footprint) / size:.2f}x "
                  f"the file")
        print(f"cold load / limit: {c['cold_ms'] / limit:.1f}x")
        print(f"printed output: {'the same' if same else 'FAIL: it differs'} "
              f"({printed / 2**20:.1f} MiB); entries listed: C++ {int(c['entries'])}, "
              f"Python {int(p['entries'])}")
        failed = failed or not same or c["entries"] != p["entries"]
        os.remove(path)
sys.exit(1 if failed else 0)
PY
