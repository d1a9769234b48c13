#!/usr/bin/env bash
# A 50-page certificate (letterhead template, QR image and nine items per page) beside the qpdf
# command line copying the same template page 50 times. "cold" is the first certificate in a
# fresh process after the program's start-up, what a user waits for; "warm" the median of repeats
# in one process. Each qpdf run is a fresh process. Medians of repeated runs; the ratio is
# ours / qpdf's, the goal is within 3x.
# Usage: bench/run_certificate.sh [build folder, default build-bench]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-bench}")
source "$root/bench/build.sh"
bench_build "$build" bench_certificate zelvar_res
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cd "$build"
TMPDIR=$work QT_QPA_PLATFORM=offscreen "$build/bench/bench_certificate" \
    --benchmark_repetitions=7 --benchmark_report_aggregates_only=true \
    --benchmark_out="$work/cpp.json" --benchmark_out_format=json >/dev/null
ours=$(find "$work" -name bescheinigung.pdf | head -n1)

template=$build/res/templates/pdf_mit_kopfbogen.pdf
python3 - "$work/cpp.json" "$ours" "$template" "$work/qpdf.pdf" "$build/bench/bench_certificate" \
    "$work" <<'PY'
import json, os, resource, statistics, subprocess, sys, time
cpp_json, ours, template, theirs, bench, work = sys.argv[1:]
colds = []
for _ in range(7):
    run = subprocess.run([bench, "--cold"], check=True, capture_output=True, text=True,
                         env=dict(os.environ, TMPDIR=work, QT_QPA_PLATFORM="offscreen"))
    colds.append(json.loads(run.stdout.strip().splitlines()[-1])["cold_ms"])
cpp_cold = statistics.median(colds)
pages = ",".join(["1"] * 50)
walls, cpus = [], []
for _ in range(7):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(["qpdf", "--empty", "--pages", template, pages, "--", theirs], check=True)
    walls.append((time.perf_counter() - start) * 1000)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpus.append((after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime) * 1000)
median = next(b for b in json.load(open(cpp_json))["benchmarks"]
              if b.get("aggregate_name") == "median")
scale = {"ms": 1, "us": 1e-3, "ns": 1e-6, "s": 1000}[median["time_unit"]]
cpp_wall, cpp_cpu = median["real_time"] * scale, median["cpu_time"] * scale
qpdf_wall, qpdf_cpu = statistics.median(walls), statistics.median(cpus)
print(f"{'medians':<46} {'wall':>10} {'CPU':>10} {'size':>10}")
print(f"{'certificate, 50 pages, cold (first in process)':<46} {cpp_cold:7.1f} ms")
print(f"{'certificate, 50 pages, warm (build_certificate)':<46} {cpp_wall:7.1f} ms {cpp_cpu:7.1f} ms "
      f"{os.path.getsize(ours) / 1024:6.0f} KiB")
print(f"{'qpdf --empty --pages template 1 x 50':<46} {qpdf_wall:7.1f} ms {qpdf_cpu:7.1f} ms "
      f"{os.path.getsize(theirs) / 1024:6.0f} KiB")
print(f"ratio ours / qpdf: cold {cpp_cold / qpdf_wall:.2f}x, warm wall {cpp_wall / qpdf_wall:.2f}x, "
      f"CPU {cpp_cpu / qpdf_cpu:.2f}x (goal: within 3x)")
PY
