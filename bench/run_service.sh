#!/usr/bin/env bash
# The statistics count and the synchronisation pass (open codes against tools/standin on
# loopback), each beside two Python 3 programs (standard library) on the same data: the plain
# one follows the system's own steps (csv into a list, strptime per row; urllib, a connection
# per lookup), the best one streams the file with a compiled pattern and reuses one http.client
# connection. "cold" is the first run in a fresh process (page cache warm), "warm" the median of
# repeats in it; the limit is the file read through once into one reused buffer, in process.
# Both sides' results are printed and compared; the script fails when they differ. The fresh
# processes behind each figure run in turn with those of the other contenders, one of each per
# round, not one contender's after the other's.
# The count also meets one line of many mebibytes among 100 000 rows, against a file of the same
# size with short rows only, with the peak memory of both (Python's plain steps stop there at
# csv's field size limit; the best one lifts it and checks the counts).
# Usage: bench/run_service.sh [build folder, default build-bench] [row counts, default
#        "10000 100000 1000000 5000000"] [code count, default 10000] [long line in MiB, default
#        100; 0 leaves it out]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
rows=${2:-10000 100000 1000000 5000000}
codes=${3:-10000}
long_line=${4:-100}
source "$root/bench/build.sh"
bench_build "$build" bench_service standin
bench=$build/bench/bench_service
work=$(mktemp -d)
standin_pid=
cleanup() {
    if [ -n "$standin_pid" ]; then kill "$standin_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

"$bench" --write-codes="$work/codes.csv" --codes="$codes"
# The stand-in knows the codes (every third one reports "verwendet") and one user.
"$build/standin" --port 0 --user bench:geheim:Bench:Mark:0 --qrcodes "$work/codes.csv" \
    >"$work/standin.out" 2>&1 &
standin_pid=$!
for _ in $(seq 100); do
    grep -q "listening on" "$work/standin.out" 2>/dev/null && break
    sleep 0.1
done
api=$(grep -o 'http://127.0.0.1:[0-9]*' "$work/standin.out")

PYTHONPATH="$root/bench" python3 - "$bench" "$work" "$api" "$codes" "$long_line" $rows <<'PY'
import csv, json, os, subprocess, sys, urllib.parse, urllib.request
from contenders import in_turn

bench, work, api, codes = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
long_line = int(sys.argv[5])
sizes = [int(s) for s in sys.argv[6:]]
body = urllib.parse.urlencode({"identifier": "bench", "password": "geheim"}).encode()
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
token = json.load(opener.open(api + "/api/auth/local", body))["jwt"]

COUNT = r'''
import csv, json, re, sys, time
from datetime import datetime
path, best, runs = sys.argv[1], sys.argv[2] == "best", int(sys.argv[3])
NO_DATE = "kein Aktualisierungsdatum"
# Years 1-9999, the seconds as strptime takes them (up to 61), a fraction of 1-6 digits.
PATTERN = re.compile(r"(\d{4})-(\d\d)-(\d\d)T([01]\d|2[0-3]):[0-5]\d:([0-5]\d|6[01])\.\d{1,6}Z")
DAYS = (31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)

def plain():
    # As the statistics do it: every row into a list, then strptime on the fourth field.
    with open(path, encoding="utf-8", newline="") as f:
        reader = csv.reader(f, delimiter=";")
        next(reader)
        data = list(reader)
    counts = [0] * 12
    for row in data:
        use_date = row[3] if len(row) > 3 else None
        if not use_date or use_date == NO_DATE:
            continue
        try:
            counts[datetime.strptime(use_date, "%Y-%m-%dT%H:%M:%S.%fZ").month - 1] += 1
        except ValueError:
            pass
    return counts

def month_of(m):
    year, month, day = int(m[1]), int(m[2]), int(m[3])
    if year < 1 or not 1 <= month <= 12 or not 1 <= day <= DAYS[month - 1]:
        return 0
    leap = year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)
    return 0 if month == 2 and day == 29 and not leap else month

def streamed():
    csv.field_size_limit(sys.maxsize)  # a field may be longer than csv's 128 KiB
    counts = [0] * 12
    match = PATTERN.fullmatch
    months = {}  # the month of each date seen, checked once
    with open(path, encoding="utf-8", newline="") as f:
        reader = csv.reader(f, delimiter=";")
        next(reader)
        for row in reader:
            if len(row) < 4:
                continue
            m = match(row[3])
            if m is None:
                continue
            date = row[3][:10]
            month = months.get(date)
            if month is None:
                month = months[date] = month_of(m)
            if month:
                counts[month - 1] += 1
    return counts

fn = streamed if best else plain
start = time.perf_counter()
counts = fn()
cold = (time.perf_counter() - start) * 1000
warm = []
for _ in range(runs):
    start = time.perf_counter()
    fn()
    warm.append((time.perf_counter() - start) * 1000)
print(json.dumps({"cold_ms": cold, "warm_ms": sorted(warm)[len(warm) // 2] if warm else 0,
                  "months": counts}))
'''

PASS = r'''
import csv, fcntl, http.client, json, shutil, sys, time, urllib.parse, urllib.request
api, token, pristine, out, best = sys.argv[1:6]
best, runs = best == "best", int(sys.argv[6])
CLOSED = ("verwendet", "ungültig")
parsed = urllib.parse.urlsplit(api)
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

def lookups(uuids):
    """The answers for the open codes: urllib, one connection each (plain), or one http.client
    connection for all (best)."""
    connection = http.client.HTTPConnection(parsed.hostname, parsed.port, timeout=30) if best \
        else None
    headers = {"Authorization": "Bearer " + token}
    for uuid in uuids:
        target = "/api/qr-codes/find-by-qrcode/" + urllib.parse.quote(uuid, safe="")
        try:
            if best:
                connection.request("GET", target, headers=headers)
                answer = connection.getresponse()
                data = json.loads(answer.read())
                if answer.status != 200:
                    continue
            else:
                with opener.open(urllib.request.Request(api + target, headers=headers),
                                 timeout=30) as answer:
                    data = json.load(answer)
        except Exception:
            if best:
                connection.close()
            continue
        yield uuid, data

def run_pass(path):
    with open(path, encoding="utf-8", newline="") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        rows = list(csv.DictReader(f, delimiter=";"))
        fcntl.flock(f, fcntl.LOCK_UN)
    use_date = {row["UUID"]: row["UseDate"] for row in rows}
    open_codes = [row["UUID"] for row in rows
                  if (row.get("Status") or "").lower() not in CLOSED]
    changes = {}
    for uuid, data in lookups(open_codes):
        attributes = data.get("data", {}).get("attributes", {})
        status = attributes.get("Status", "")
        if status.lower() in CLOSED:
            changes[uuid] = (attributes.get("updatedAt", use_date[uuid]), status)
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
        held = (time.perf_counter() - locked) * 1000
        fcntl.flock(f, fcntl.LOCK_UN)
    return len(open_codes), len(changes), held

times, locks = [], []
for i in range(runs + 1):
    shutil.copy(pristine, out if i == 0 else out + ".again")
    start = time.perf_counter()
    found, changed, held = run_pass(out if i == 0 else out + ".again")
    times.append((time.perf_counter() - start) * 1000)
    locks.append(held)
    if i == 0:
        result = (found, changed)
warm = sorted(times[1:])
held = sorted(locks[1:] or locks)  # over the same passes as the warm time
print(json.dumps({"cold_ms": times[0], "warm_ms": warm[len(warm) // 2] if warm else 0,
                  "write_lock_ms": held[len(held) // 2], "lookups": result[0],
                  "changes": result[1]}))
'''

def table(title, limit, cpp, plain, best):
    print(f"\n{title}" + (f"; limit (read once, in process) {limit:.1f} ms" if limit else ""))
    print(f"{'':<8} {'C++':>11} {'Py plain':>11} {'Py best':>11} {'plain/C++':>10} {'best/C++':>9}"
          + ("  C++/limit" if limit else ""))
    for phase in ("cold", "warm"):
        c, p, b = cpp[f"{phase}_ms"], plain[f"{phase}_ms"], best[f"{phase}_ms"]
        # Python's warm figure is skipped for the largest files.
        py = (f"{p:9.1f}ms {b:9.1f}ms {p / c:9.1f}x {b / c:8.1f}x" if p and b
              else f"{'-':>11} {'-':>11} {'-':>10} {'-':>9}")
        print(f"{phase:<8} {c:9.1f}ms {py}" + (f" {c / limit:9.2f}x" if limit else ""))

failed = False
def compare(name, *values):
    global failed
    print(f"{name}: C++ {values[0]}, Python plain {values[1]}, best {values[2]}")
    if any(v != values[0] for v in values):
        print(f"FAIL: {name} differs")
        failed = True

for n in sizes:
    path = f"{work}/usage-{n}.csv"
    subprocess.run([bench, f"--write-usage={path}", f"--rows={n}"], check=True)
    py_processes, py_runs = (1, 0) if n >= 1000000 else (3, 2)
    limit, cpp, plain, best = in_turn(
        ([bench, f"--limit={path}"], 5), ([bench, f"--count={path}", "--runs=3"], 5),
        ([sys.executable, "-c", COUNT, path, "plain", str(py_runs)], py_processes),
        ([sys.executable, "-c", COUNT, path, "best", str(py_runs)], py_processes))
    limit = limit["limit_ms"]
    table(f"statistics count, {n:,} rows, {os.path.getsize(path) / 2**20:.0f} MiB", limit, cpp,
          plain, best)
    compare("monthly counts", cpp["months"], plain["months"], best["months"])
    os.remove(path)

if long_line:
    long_path, short_path = f"{work}/long-line.csv", f"{work}/short-lines.csv"
    subprocess.run([bench, f"--write-usage={long_path}", "--rows=100000",
                    f"--long-line={long_line}"], check=True)
    size = os.path.getsize(long_path)
    subprocess.run([bench, f"--write-usage={short_path}", f"--bytes={size}"], check=True)
    long, short, best = in_turn(([bench, f"--count={long_path}", "--runs=3"], 5),
                                ([bench, f"--count={short_path}", "--runs=3"], 5),
                                ([sys.executable, "-c", COUNT, long_path, "best", "0"], 1))
    print(f"\nstatistics count, one line of {long_line} MiB among 100,000 rows, against short rows "
          f"only; both files {size / 2**20:.0f} MiB")
    print(f"{'':<8} {'long line':>11} {'short rows':>11} {'long/short':>11}")
    for phase in ("cold", "warm"):
        c, s = long[f"{phase}_ms"], short[f"{phase}_ms"]
        print(f"{phase:<8} {c:9.1f}ms {s:9.1f}ms {c / s:10.2f}x")
    print(f"{'peak':<8} {long['peak_mib']:8.1f}MiB {short['peak_mib']:8.1f}MiB "
          f"{long['peak_mib'] / short['peak_mib']:10.2f}x")
    print(f"monthly counts: C++ {long['months']}, Python best {best['months']}")
    if long["months"] != best["months"]:
        print("FAIL: monthly counts differ")
        failed = True
    os.remove(long_path)
    os.remove(short_path)

pristine = f"{work}/codes.csv"
# Three warm passes per process, so that their median is the middle one and not the larger of two.
cpp, plain, best = in_turn(
    ([bench, f"--pass={pristine}", f"--api={api}", f"--token={token}", f"--out={work}/cpp.csv",
      "--runs=3"], 3),
    ([sys.executable, "-c", PASS, api, token, pristine, f"{work}/plain.csv", "plain", "1"], 1),
    ([sys.executable, "-c", PASS, api, token, pristine, f"{work}/best.csv", "best", "3"], 3))
table(f"synchronisation pass, {codes:,} open codes, stand-in on loopback", None, cpp, plain, best)
print(f"write phase held the lock: C++ {cpp['write_lock_ms']:.1f} ms "
      f"({100 * cpp['write_lock_ms'] / cpp['warm_ms']:.2f} % of the pass), Python plain "
      f"{plain['write_lock_ms']:.1f} ms, best {best['write_lock_ms']:.1f} ms")
compare("lookups", int(cpp["lookups"]), int(plain["lookups"]), int(best["lookups"]))
compare("changes", int(cpp["changes"]), int(plain["changes"]), int(best["changes"]))
def rows_of(name):
    with open(f"{work}/{name}.csv", encoding="utf-8", newline="") as f:
        return list(csv.reader(f, delimiter=";"))
same = rows_of("cpp") == rows_of("plain") == rows_of("best")
print(f"resulting files: {'the same rows' if same else 'FAIL: they differ'}")
failed = failed or not same
sys.exit(1 if failed else 0)
PY
