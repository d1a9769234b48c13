#!/usr/bin/env bash
# A 50-page certificate (letterhead template, QR image and nine items per page) beside the qpdf
# command line copying the same template page 50 times. Medians of repeated runs; the ratio is
# ours / qpdf's, the goal is within 3x.
# Usage: bench/run_certificate.sh [build folder, default build-bench]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVAR_BENCH=ON >/dev/null
ninja -C "$build" bench_certificate zelvar_res >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cd "$build"
TMPDIR=$work QT_QPA_PLATFORM=offscreen "$build/bench/bench_certificate" \
    --benchmark_repetitions=7 --benchmark_report_aggregates_only=true \
    --benchmark_out="$work/cpp.json" --benchmark_out_format=json >/dev/null
ours=$(find "$work" -name bescheinigung.pdf | head -n1)

template=$build/res/templates/pdf_mit_kopfbogen.pdf
pages=$(printf '1,%.0s' $(seq 50))
qpdf_ms=()
for _ in $(seq 7); do
    start=$(date +%s%N)
    qpdf --empty --pages "$template" "${pages%,}" -- "$work/qpdf.pdf"
    qpdf_ms+=($(( ($(date +%s%N) - start) / 1000 )))
done

python3 - "$work/cpp.json" "$ours" "$work/qpdf.pdf" "${qpdf_ms[@]}" <<'PY'
import json, os, statistics, sys
cpp_json, ours, theirs, *qpdf_us = sys.argv[1:]
median = next(b for b in json.load(open(cpp_json))["benchmarks"]
              if b.get("aggregate_name") == "median")
scale = {"ms": 1, "us": 1e-3, "ns": 1e-6, "s": 1000}[median["time_unit"]]
cpp_ms = median["real_time"] * scale
qpdf_ms = statistics.median(int(u) for u in qpdf_us) / 1000
print(f"{'medians':<50} {'time':>10} {'size':>10}")
print(f"{'certificate, 50 pages (build_certificate)':<50} {cpp_ms:7.1f} ms "
      f"{os.path.getsize(ours) / 1024:7.0f} KiB")
print(f"{'qpdf --empty --pages template 1 x 50':<50} {qpdf_ms:7.1f} ms "
      f"{os.path.getsize(theirs) / 1024:7.0f} KiB")
print(f"ratio ours / qpdf: {cpp_ms / qpdf_ms:.2f}x (goal: within 3x)")
PY
