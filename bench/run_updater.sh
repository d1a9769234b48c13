#!/usr/bin/env bash
# The installation of a 5 000-file, 40 MB release archive by the updater beside `unzip -o` plus
# `cp -r` of the same archive and one `sync` (the plain copy made as durable as the installation),
# the two taking turns, each repetition's installed tree checked against the archive. Medians of
# the repetitions; the ratio is ours / (unzip + cp + sync). Peak memory: the updater's whole
# process (Qt included; the baseline before any installation is printed too) and the larger of
# unzip and cp. Wall and CPU time both: on a busy machine the wall time mostly waits.
# Usage: bench/run_updater.sh [build folder, default build-bench] [repetitions, default 5]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
repetitions=${2:-5}
source "$root/bench/build.sh"
bench_build "$build" bench_updater
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

"$build/bench/bench_updater" --work="$work/run" --repetitions="$repetitions" >"$work/result.json"

python3 - "$work/result.json" <<'PY'
import json, statistics, sys
data = json.load(open(sys.argv[1]))
ours, theirs = data["ours"], data["theirs"]
wall = {k: statistics.median(v["wall_ms"]) for k, v in (("ours", ours), ("theirs", theirs))}
cpu = {k: statistics.median(v["cpu_s"]) for k, v in (("ours", ours), ("theirs", theirs))}
print(f"archive: {data['archive_MB']:.0f} MB, {data['files']} files, "
      f"{len(ours['wall_ms'])} repetitions each, taking turns; every installed tree equal to the "
      f"archive")
print(f"updater install:  {wall['ours']:8.0f} ms wall, {cpu['ours']:.2f} s CPU, "
      f"peak RSS {ours['peak_rss_MB']:.0f} MB (process baseline {data['baseline_rss_MB']:.0f} MB)")
print(f"unzip+cp+sync:    {wall['theirs']:8.0f} ms wall, {cpu['theirs']:.2f} s CPU, "
      f"peak RSS {theirs['peak_rss_MB']:.0f} MB")
print(f"ratio updater / (unzip + cp + sync): wall {wall['ours'] / wall['theirs']:.2f}, "
      f"CPU {cpu['ours'] / cpu['theirs']:.2f}")
PY
