#!/usr/bin/env bash
# The installation of a 5 000-file, 40 MB release archive by the updater beside `unzip -o` plus
# `cp -r` of the same archive. Medians of repeated runs; the ratio is ours / unzip+cp. Peak
# memory: the updater's whole process (Qt included; the baseline before any installation is
# printed too) and the larger of unzip and cp. Wall and CPU time both: on a busy machine the wall
# time mostly waits.
# Usage: bench/run_updater.sh [build folder, default build-bench]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVAR_BENCH=ON >/dev/null
ninja -j3 -C "$build" bench_updater >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/bench_updater" --work="$work/run" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$work/result.json" --benchmark_out_format=json >/dev/null

python3 - "$work/result.json" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
ctx = data["context"]
median = {b["run_name"].split("/")[0]: b for b in data["benchmarks"]
          if b.get("aggregate_name") == "median"}
ours, theirs = median["BM_InstallRelease"], median["BM_UnzipAndCopy"]
print(f"archive: {ctx['archive_MB']} MB, 5000 files")
print(f"updater install:  {ours['real_time']:8.0f} ms wall, {ours['cpu_s']:.2f} s CPU, "
      f"peak RSS {ours['peak_rss_MB']:.0f} MB "
      f"(process baseline {float(ctx['baseline_rss_MB']):.0f} MB)")
print(f"unzip -o + cp -r: {theirs['real_time']:8.0f} ms wall, {theirs['cpu_s']:.2f} s CPU, "
      f"peak RSS {theirs['peak_rss_MB']:.0f} MB")
print(f"ratio updater / (unzip + cp): wall {ours['real_time'] / theirs['real_time']:.2f}, "
      f"CPU {ours['cpu_s'] / theirs['cpu_s']:.2f}")
PY
