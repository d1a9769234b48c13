#!/usr/bin/env bash
# The synchronisation pass (10 000 open codes against tools/standin on loopback) and the
# statistics count (1 000 000 rows), each beside a Python 3 equivalent (standard library only)
# on the same data. Medians of repeated runs; ratios are Python / C++.
# Usage: bench/run_service.sh [build folder, default build-bench]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVAR_BENCH=ON >/dev/null
ninja -C "$build" bench_service standin >/dev/null
bench=$build/bench/bench_service
work=$(mktemp -d)
standin_pid=
cleanup() {
    if [ -n "$standin_pid" ]; then kill "$standin_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

"$bench" --write-codes="$work/codes.csv" --codes=10000 --write-usage="$work/usage.csv" --rows=1000000

# The stand-in knows the codes (every third one reports "verwendet") and one user.
"$build/standin" --port 0 --user bench:geheim:Bench:Mark:0 --qrcodes "$work/codes.csv" \
    >"$work/standin.out" 2>&1 &
standin_pid=$!
for _ in $(seq 100); do
    grep -q "listening on" "$work/standin.out" 2>/dev/null && break
    sleep 0.1
done
api=$(grep -o 'http://127.0.0.1:[0-9]*' "$work/standin.out")
token=$(python3 - "$api" <<'PY'
import json, sys, urllib.parse, urllib.request
body = urllib.parse.urlencode({"identifier": "bench", "password": "geheim"}).encode()
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
print(json.load(opener.open(sys.argv[1] + "/api/auth/local", body))["jwt"])
PY
)

"$bench" --api="$api" --token="$token" --codes-file="$work/codes.csv" \
    --usage-file="$work/usage.csv" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$work/cpp.json" --benchmark_out_format=json >/dev/null

python3 - "$api" "$token" "$work" <<'PY'
import csv, fcntl, json, shutil, statistics, sys, time, urllib.parse, urllib.request
from datetime import datetime

api, token, work = sys.argv[1], sys.argv[2], sys.argv[3]
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
CLOSED = ("verwendet", "ungültig")

def run_pass(path):
    """The pass as the job does it: locked read, one urllib request per open code, locked
    re-read and rewrite with the changes applied by UUID. Returns the write lock's hold (ms)."""
    with open(path, encoding="utf-8", newline="") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        rows = list(csv.DictReader(f, delimiter=";"))
        fcntl.flock(f, fcntl.LOCK_UN)
    changes = {}
    for row in rows:
        if (row.get("Status") or "").lower() in CLOSED:
            continue
        uuid = row.get("UUID")
        url = api + "/api/qr-codes/find-by-qrcode/" + urllib.parse.quote(uuid, safe="")
        request = urllib.request.Request(url, headers={"Authorization": "Bearer " + token})
        try:
            with opener.open(request, timeout=30) as answer:
                data = json.load(answer)
        except Exception:
            continue
        attributes = data.get("data", {}).get("attributes", {})
        status = attributes.get("Status", "")
        if status.lower() in CLOSED:
            changes[uuid] = (attributes.get("updatedAt", row["UseDate"]), status)
    with open(path, "r+", encoding="utf-8", newline="") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        locked = time.perf_counter()
        reader = csv.DictReader(f, delimiter=";")
        rows = list(reader)
        for row in rows:
            if row["UUID"] in changes:
                row["UseDate"], row["Status"] = changes[row["UUID"]]
        f.seek(0)
        writer = csv.DictWriter(f, reader.fieldnames, delimiter=";", lineterminator="\r\n")
        writer.writeheader()
        writer.writerows(rows)
        f.truncate()
        f.flush()
        fcntl.flock(f, fcntl.LOCK_UN)
        return (time.perf_counter() - locked) * 1000

def count(path):
    """The statistics count: csv.reader, the fourth field, strptime, per month."""
    with open(path, encoding="utf-8") as f:
        reader = csv.reader(f, delimiter=";")
        next(reader)
        data = list(reader)
    counts = [0] * 12
    for row in data:
        use_date = row[3] if len(row) > 3 else None
        if not use_date or use_date == "kein Aktualisierungsdatum":
            continue
        try:
            counts[datetime.strptime(use_date, "%Y-%m-%dT%H:%M:%S.%fZ").month - 1] += 1
        except ValueError:
            pass
    return sum(counts)

pass_times, lock_times = [], []
for _ in range(3):
    shutil.copy(work + "/codes.csv", work + "/py.csv")
    start = time.perf_counter()
    lock_times.append(run_pass(work + "/py.csv"))
    pass_times.append((time.perf_counter() - start) * 1000)
count_times, counted = [], 0
for _ in range(3):
    start = time.perf_counter()
    counted = count(work + "/usage.csv")
    count_times.append((time.perf_counter() - start) * 1000)

cpp = {}
for b in json.load(open(work + "/cpp.json"))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        cpp[b["run_name"].split("/")[0]] = b

def ms(b):
    return b["real_time"] * {"ms": 1, "us": 1e-3, "ns": 1e-6, "s": 1000}[b["time_unit"]]

p, c = cpp["BM_Pass"], cpp["BM_StatistikCount"]
py_pass, py_count = statistics.median(pass_times), statistics.median(count_times)
print(f"{'medians':<52} {'C++':>11} {'Python 3':>12} {'ratio':>8}")
print(f"{'pass, 10 000 open codes, stand-in on loopback':<52} {ms(p):8.0f} ms {py_pass:9.0f} ms"
      f" {py_pass / ms(p):7.1f}x")
print(f"{'statistics count, 1 000 000 rows':<52} {ms(c):8.0f} ms {py_count:9.0f} ms"
      f" {py_count / ms(c):7.1f}x")
print(f"write phase held the lock: C++ {p['write_lock_ms']:.1f} ms, "
      f"Python {statistics.median(lock_times):.1f} ms; C++ first read held it "
      f"{p['read_lock_ms']:.1f} ms")
print(f"lookups per pass: {p['lookups']:.0f}, changes: {p['changes']:.0f}; "
      f"counted uses: C++ {c['counted']:.0f}, Python {counted}")
PY
