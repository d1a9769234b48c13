#!/usr/bin/env bash
# The installation of a 5 000-file, 40 MB release archive by the updater beside `unzip -o` plus
# `cp -r` of the same archive. Medians of repeated runs; the ratio is ours / unzip+cp. Peak
# memory: the updater's whole process (Qt included; the baseline before any installation is
# printed too) and the largest of unzip and cp.
# Usage: bench/run_updater.sh [build folder, default build-bench]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVAR_BENCH=ON >/dev/null
ninja -C "$build" bench_updater >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/bench_updater" --work="$work/run" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$work/result.json" --benchmark_out_format=json >/dev/null

python3 - "$work/result.json" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
ctx = data["context"]
median = {b["run_name"]: b for b in data["benchmarks"] if b.get("aggregate_name") == "median"}
ours, theirs = median["BM_InstallRelease"], median["BM_UnzipAndCopy"]
print(f"archive: {ctx['archive_MB']} MB, 5000 files")
print(f"updater install:  {ours['real_time']:8.0f} ms   peak RSS {ours['peak_rss_MB']:.0f} MB "
      f"(process baseline {float(ctx['baseline_rss_MB']):.0f} MB)")
print(f"unzip -o + cp -r: {theirs['real_time']:8.0f} ms   peak RSS {theirs['peak_rss_MB']:.0f} MB")
print(f"ratio updater / (unzip + cp): {ours['real_time'] / theirs['real_time']:.2f}")
PY
