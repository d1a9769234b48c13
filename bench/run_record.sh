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
# Then the start-up: the real `main` in a working folder of its own, under Xvfb, against
# tools/standin, from its start through the sign-in (typed in with xdotool) to the record opened
# by a double click in the register, with a QR-code file of a few codes, and with one of the
# start-up size holding those codes among others, once with the collector column and once in the
# older five-field form that the start converts. It reports main's peak memory (VmHWM) for each
# and how far the large files' peaks exceed the small file's, in multiples of the file's size,
# and the time from main's launch to the sign-in screen (the start's checks and migration done).
# Before that, the migration alone on the large file with its collector column, in a process of
# its own: its time (the check of the whole file's encoding) and that process's peak memory.
# Usage: bench/run_record.sh [build folder, default build-bench] [sizes in MiB, default "25 100"]
#        [start-up file in MiB, default 100; 0 leaves the start-up out]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
sizes=${2:-25 100}
startup=${3:-100}
if [ "$startup" != 0 ] && ! command -v xdotool >/dev/null; then
    echo "The start-up run needs xdotool and Xvfb: run scripts/setup first." >&2
    exit 1
fi
source "$root/bench/build.sh"
bench_build "$build" bench_record main standin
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

if [ "$startup" = 0 ]; then
    exit 0
fi
xvfb-run -a -s "-screen 0 1600x1000x24" python3 - "$build" "$root" "$work" "$startup" <<'PY'
import json, os, statistics, subprocess, sys, threading, time

build, root, work, mib = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
bench = f"{build}/bench/bench_record"
ROUNDS = 3  # fresh starts per file, in turn with the other files'
WAIT = 300  # seconds for one step at most

standin = subprocess.Popen([f"{build}/standin", "--port", "0", "--user",
                            "bench:geheim:Bench:Mark:0"], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
url = None
try:
    for line in standin.stdout:
        if "listening on" in line:
            url = line[line.index("http://"):].split()[0]
            break
    if not url:
        sys.exit("The stand-in did not start.")

    # Three residents, each with two codes; the register lists them newest first.
    residents = [f"00000000-0000-4000-8000-00000000000{i}" for i in (1, 2, 3)]
    with open(f"{work}/datenbank.csv", "w", encoding="utf-8", newline="") as f:
        f.write("UUID;Anrede;Vorname;Nachname;Strasse;Hausnummer;Ort;Postleitzahl\r\n")
        for i, uuid in enumerate(residents):
            f.write(f"{uuid};Frau;Erika{i};Mustermann;Hauptstraße;{i + 1};Berlin;10115\r\n")
    own = "".join(f"10000000-0000-4000-8000-0000000000{i}{k};{uuid};2024-01-0{k + 1}T10:00:00.000Z;"
                  "kein Aktualisierungsdatum;gültig;Anwohner persönlich\r\n"
                  for i, uuid in enumerate(residents) for k in (0, 1))
    header = "UUID;OwnerUUID;CreatedAt;UseDate;Status;Abholer\r\n"
    small = f"{work}/small.csv"
    with open(small, "w", encoding="utf-8", newline="") as f:
        f.write(header + own)
    large = f"{work}/large.csv"
    subprocess.run([bench, f"--write-rows={large}", f"--bytes={mib << 20}"], check=True)
    with open(large, "a", encoding="utf-8", newline="") as f:
        f.write(own)
    # The migration alone, on the file that it leaves as it is.
    runs = [json.loads(subprocess.run([bench, f"--migrate={large}", "--runs=5"], check=True,
                                      capture_output=True, text=True).stdout)
            for _ in range(ROUNDS)]
    m = {k: statistics.median(r[k] for r in runs) for k in runs[0]}
    print(f"\nThe start's migration alone, {os.path.getsize(large) / 2**20:.0f} MiB file with its "
          f"collector column (median of {ROUNDS} processes): first {m['first_ms']:.1f} ms, "
          f"warm {m['warm_ms']:.1f} ms; peak memory {m['peak_before_mib']:.1f} MiB before, "
          f"{m['peak_mib']:.1f} MiB after")
    # The same codes in the five-field form: the collector is the only field that may be quoted.
    five = f"{work}/five.csv"
    with open(large, encoding="utf-8", newline="") as src, \
            open(five, "w", encoding="utf-8", newline="") as out:
        for line in src:
            out.write(";".join(line.split(";", 5)[:5]) + "\r\n")

    def start(qrcodes):
        """main from its start to the record opened; its peak memory in MiB."""
        folder = f"{work}/run"
        subprocess.run(["rm", "-rf", folder], check=True)
        os.makedirs(folder)
        os.symlink(f"{root}/res", f"{folder}/res")
        subprocess.run(["cp", qrcodes, f"{folder}/qrcodes.csv"], check=True)
        with open(f"{folder}/version.txt", "w") as f:
            f.write("1.0.0\n")
        # A synchronisation pass ended a moment ago: none starts after the sign-in.
        with open(f"{folder}/update-status.txt", "w") as f:
            f.write(f"last-update: {time.strftime('%Y-%m-%d %H:%M:%S')}\n"
                    "update-status: false\n")
        with open(f"{folder}/config.ini", "w", newline="") as f:
            f.write("\r\n".join([
                "[API]", f"url = {url}", "", "[PROXY]", "http = ", "https = ", "",
                "[DATABASE]", f"path_database = {work}/datenbank.csv",
                f"path_qrcodes = {folder}/qrcodes.csv", "", "[UPDATE_STATUS]",
                f"update_status_file = {folder}/update-status.txt", "", "[WINDOW]",
                "width = 1600", "height = 1000", "size_set = True", "", "[USER]",
                "remember = True", "username = bench", "firstname = ", "lastname = ",
                "telephone = ", "", ""]))
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", ZELVAR_RELEASE_SERVER=url)
        launched = time.monotonic()
        main = subprocess.Popen([f"{build}/main"], cwd=folder, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        seen = {}
        cond = threading.Condition()

        def read():
            # The QR list prints every row it reads: only the step lines are kept.
            for raw in main.stdout:
                if len(raw) > 200:
                    continue
                line = raw.decode("utf-8", "replace").rstrip("\r\n")
                with cond:
                    seen[line] = seen.get(line, 0) + 1
                    cond.notify_all()
            with cond:
                seen[None] = 1
                cond.notify_all()

        def until(line, count=1):
            with cond:
                if not cond.wait_for(lambda: seen.get(line, 0) >= count or None in seen, WAIT):
                    raise RuntimeError(f"no {line!r} within {WAIT} s")
                if seen.get(line, 0) < count:
                    raise RuntimeError(f"main ended before {line!r}")

        def xdotool(*args):
            return subprocess.run(["xdotool", *args], check=True, capture_output=True,
                                  text=True).stdout

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        try:
            until("Verfügbare IDs in root: {}")  # the start's checks and migration are done
            signin = time.monotonic() - launched
            window = xdotool("search", "--sync", "--onlyvisible", "--name",
                             "Dashboard Zelvar").split()[0]
            xdotool("windowfocus", "--sync", window)
            time.sleep(1)  # the password field has the keyboard
            xdotool("type", "--delay", "20", "geheim")
            xdotool("key", "Return")
            until("Entering MainScreen")
            until("Update Table")
            time.sleep(2)  # the register is drawn
            # The first row of the list, below the search bar.
            xdotool("mousemove", "--window", window, "800", "125")
            xdotool("click", "--repeat", "2", "--delay", "80", "1")
            until("Entering DatensatzScreen")
            until("Update Table", 2)
            time.sleep(2)  # the record's codes are drawn
            with open(f"/proc/{main.pid}/status") as f:
                hwm = next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))
            return hwm / 1024, signin
        finally:
            main.kill()
            main.wait()
            reader.join()

    files = {"small": small, "large": large, "five": five}
    peaks = {name: [] for name in files}
    signins = {name: [] for name in files}
    for _ in range(ROUNDS):
        for name, path in files.items():
            hwm, signin = start(path)
            peaks[name].append(hwm)
            signins[name].append(signin)
    peak = {name: statistics.median(v) for name, v in peaks.items()}
    signin = {name: statistics.median(v) for name, v in signins.items()}
    size = os.path.getsize(large) / 2**20
    print(f"\nStart-up to an open record, the real main (peak memory, VmHWM, and the time from "
          f"the launch to the sign-in screen; median of {ROUNDS})")
    print(f"QR-code file of {len(own.splitlines())} codes: {peak['small']:.1f} MiB, "
          f"{signin['small']:.2f} s")
    for name, what in (("large", "with its collector column"),
                       ("five", "in the five-field form, converted at the start")):
        extra = peak[name] - peak["small"]
        print(f"{size:.0f} MiB file {what}: {peak[name]:.1f} MiB; above the small file's "
              f"{extra:.1f} MiB, {extra / size:.2f}x the file; {signin[name]:.2f} s, "
              f"{signin[name] - signin['small']:+.2f} s")
finally:
    standin.kill()
    standin.wait()
PY
