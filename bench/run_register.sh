#!/usr/bin/env bash
# The register's first load after sign-in and its search keystrokes beside two Python 3 programs
# (standard library) on the same file: the plain one follows the register's own steps (csv.reader
# into a list, every field lower-cased on every keystroke), the best one folds the searched
# columns once at load. "cold" is the first operation in a fresh process (page cache warm), what
# a user waits for; "warm" the median of repeats in that process. The limit is the file read
# through once into one reused buffer, in process. Every program's hits are compared; the script
# fails when one differs from the C++ side. Medians of fresh processes, which run in turn with
# those of the other contenders, one of each per round.
# Usage: bench/run_register.sh [build folder, default build-bench] [sizes, default
#        "10000 100000 1000000"]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
sizes=${2:-10000 100000 1000000}
source "$root/bench/build.sh"
bench_build "$build" bench_register
bench=$build/bench/bench_register
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

PYTHONPATH="$root/bench" python3 - "$bench" "$work" $sizes <<'PY'
import subprocess, sys
from contenders import in_turn

bench, work, sizes = sys.argv[1], sys.argv[2], [int(s) for s in sys.argv[3:]]
PROCESSES = 5  # fresh processes per figure

PROGRAM = r'''
import csv, json, resource, sys, time
path, best = sys.argv[1], sys.argv[2] == "best"
COLUMNS = ["Anrede", "Vorname", "Nachname", "Strasse", "Hausnummer", "Ort", "Postleitzahl"]
ONE = ["", "", "mü", "", "", "", ""]
SEVEN = ["r", "a", "e", "str", "1", "e", "0"]

def load():
    with open(path, encoding="utf-8", newline="") as f:
        rows = list(csv.reader(f, delimiter=";"))
    headers, data = rows[0], rows[1:]
    positions = [headers.index(c) for c in COLUMNS]
    if best:
        # Folded once: the searched fields of each row, lower-cased.
        return [[row[p].lower() for p in positions] for row in data], data
    return positions, data

def keystroke(table, texts):
    key, data = table
    needles = [t.lower() for t in texts]
    if best:
        active = [(i, needle) for i, needle in enumerate(needles) if needle]
        hits = 0
        for row in key:
            for i, needle in active:
                if needle not in row[i]:
                    break
            else:
                hits += 1
        return hits
    hits = 0
    for row in data:
        for pos, needle in zip(key, needles):
            if needle and needle not in row[pos].lower():
                break
        else:
            hits += 1
    return hits

def timed(fn):
    start = time.perf_counter()
    value = fn()
    return value, (time.perf_counter() - start) * 1000

table, cold_load = timed(load)
hits_one, cold_one = timed(lambda: keystroke(table, ONE))
hits_seven, cold_seven = timed(lambda: keystroke(table, SEVEN))
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
loads, ones, sevens = [], [], []
for _ in range(int(sys.argv[3])):
    table = None
    table, ms = timed(load); loads.append(ms)
    ones.append(timed(lambda: keystroke(table, ONE))[1])
    sevens.append(timed(lambda: keystroke(table, SEVEN))[1])
med = lambda v: sorted(v)[len(v) // 2] if v else 0
print(json.dumps({"residents": len(table[1]), "cold_load_ms": cold_load, "cold_one_ms": cold_one,
                  "cold_seven_ms": cold_seven, "warm_load_ms": med(loads),
                  "warm_one_ms": med(ones), "warm_seven_ms": med(sevens),
                  "hits_one": hits_one, "hits_seven": hits_seven, "peak_rss_kib": peak}))
'''

failed = False
for n in sizes:
    path = f"{work}/residents-{n}.csv"
    subprocess.run([bench, f"--write={path}", f"--residents={n}"], check=True)
    size_mib = __import__("os").path.getsize(path) / 2**20
    warm_runs = 5 if n <= 100000 else 2
    py_runs = 1 if n >= 1000000 else 3
    limit, cpp, plain, best = in_turn(
        ([bench, f"--limit={path}"], PROCESSES),
        ([bench, f"--measure={path}", f"--runs={warm_runs}"], PROCESSES),
        ([sys.executable, "-c", PROGRAM, path, "plain", "1"], py_runs),
        ([sys.executable, "-c", PROGRAM, path, "best", "1"], py_runs))
    limit = limit["limit_ms"]
    print(f"\n{n:,} residents, {size_mib:.1f} MiB; limit (read once, in process) "
          f"{limit:.2f} ms")
    print(f"{'':<24} {'C++':>10} {'Py plain':>10} {'Py best':>10} {'plain/C++':>10} "
          f"{'best/C++':>9}")
    for key, name in (("load_ms", "load"), ("one_ms", "keystroke 1 field"),
                      ("seven_ms", "keystroke 7 fields")):
        for phase in ("cold", "warm"):
            c, p, b = cpp[f"{phase}_{key}"], plain[f"{phase}_{key}"], best[f"{phase}_{key}"]
            print(f"{phase + ' ' + name:<24} {c:8.2f}ms {p:8.1f}ms {b:8.1f}ms "
                  f"{p / c:9.1f}x {b / c:8.1f}x")
    print(f"cold load / limit: {cpp['cold_load_ms'] / limit:.1f}x; peak memory: C++ "
          f"{cpp['peak_rss_kib'] / 1024:.0f} MiB ({cpp['peak_rss_kib'] / 1024 / size_mib:.1f}x the "
          f"file), Python plain {plain['peak_rss_kib'] / 1024:.0f} MiB, best "
          f"{best['peak_rss_kib'] / 1024:.0f} MiB")
    for key in ("residents", "hits_one", "hits_seven"):
        values = (int(cpp[key]), int(plain[key]), int(best[key]))
        print(f"{key}: C++ {values[0]}, Python plain {values[1]}, best {values[2]}")
        if len(set(values)) != 1:
            print(f"FAIL: {key} differs")
            failed = True
sys.exit(1 if failed else 0)
PY
