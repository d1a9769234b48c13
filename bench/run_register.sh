#!/usr/bin/env bash
# The register's load and search keystroke beside Python 3 (standard library) and `wc -l`, on
# the same file of 100 000 residents. Medians of repeated runs; ratios are Python / C++.
# Usage: bench/run_register.sh [build folder, default build-bench]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVAR_BENCH=ON >/dev/null
ninja -C "$build" bench_register >/dev/null
bench=$build/bench/bench_register
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file=$work/residents.csv
"$bench" --write="$file" --residents=100000

"$bench" --benchmark_repetitions=15 --benchmark_report_aggregates_only=true \
    --benchmark_out="$work/cpp.json" --benchmark_out_format=json >/dev/null
peak=$("$bench" --peak="$file" | tail -1)

python3 - "$file" "$work/cpp.json" "$peak" <<'PY'
import csv, json, statistics, subprocess, sys, time

path, cpp_json, peak = sys.argv[1], sys.argv[2], sys.argv[3]
COLUMNS = ["Anrede", "Vorname", "Nachname", "Strasse", "Hausnummer", "Ort", "Postleitzahl"]

def median_ms(fn, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)

def load():
    with open(path, encoding="utf-8", newline="") as f:
        rows = list(csv.reader(f, delimiter=";"))
    return rows[0], rows[1:]

headers, data = load()

def keystroke(texts):
    # The list's search as the register does it: every row, every column, lower-cased.
    positions = [headers.index(c) for c in COLUMNS]
    needles = [t.lower() for t in texts]
    out = []
    for row in data:
        for pos, needle in zip(positions, needles):
            if needle and needle not in row[pos].lower():
                break
        else:
            out.append(row)
    return out

one = ["", "", "mü", "", "", "", ""]
seven = ["r", "a", "e", "str", "1", "e", "0"]
py = {
    "load": median_ms(load, 7),
    "one": median_ms(lambda: keystroke(one), 7),
    "seven": median_ms(lambda: keystroke(seven), 7),
}
wc = median_ms(lambda: subprocess.run(["wc", "-l", path], check=True, capture_output=True), 31)

cpp = {}
for b in json.load(open(cpp_json))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        unit = {"ms": 1, "us": 1e-3, "ns": 1e-6}[b["time_unit"]]
        cpp[b["run_name"]] = b["real_time"] * unit

def row(name, c, p):
    print(f"{name:<44} {c:9.2f} ms {p:10.2f} ms {p / c:8.1f}x")

print(f"{'100 000 residents, medians':<44} {'C++':>12} {'Python 3':>13} {'ratio':>9}")
row("load into the list (csv.reader)", cpp["BM_Load/100000"], py["load"])
row("keystroke, one field", cpp["BM_KeystrokeOneField/100000"], py["one"])
row("keystroke, seven fields", cpp["BM_KeystrokeSevenFields/100000"], py["seven"])
print(f"wc -l on the same file: {wc:.2f} ms; load / wc -l = {cpp['BM_Load/100000'] / wc:.1f}x")
print(f"load parts: split {cpp['BM_LoadParseOnly/100000']:.2f} ms, "
      f"fold {cpp['BM_LoadFoldOnly/100000/real_time']:.2f} ms")
frame = 1000 / 60
for name in ("BM_KeystrokeOneField", "BM_KeystrokeSevenFields"):
    points = sorted((int(k.split("/")[1]), v) for k, v in cpp.items() if k.startswith(name + "/"))
    per_row = max(v / n for n, v in points)
    print(f"{name}: {', '.join(f'{n}: {v:.2f} ms' for n, v in points)}; "
          f"first exceeds a frame at about {int(frame / per_row):,} residents")
print("peak memory with the list loaded and searched:", peak)
PY
