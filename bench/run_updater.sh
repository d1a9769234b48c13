#!/usr/bin/env bash
# The installation of a release archive by the updater beside what a user would type: `unzip -o`
# into update_temp, `cp -r` over the installation, `rm -rf` of update_temp, then one `sync` (the
# plain copy made as durable as the installation), both timed from the unpacking's start to their
# end. Two releases: 5 000 files of 40 MB in 50 folders, and 20 000 small files of 20 MB in 200
# folders. The updater is measured twice: repeated in one process, and in a fresh process per
# installation (what a user waits for, from its start to its exit). The contenders take turns;
# every repetition's installed tree is checked against the archive. Medians of the repetitions;
# the ratios are the updater's / the plain copy's. Peak memory: the updater's whole process (Qt
# included; the baseline before any installation is printed too) and the largest of unzip and cp.
# Wall and CPU time both: on a busy machine the wall time mostly waits.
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

for release in "5000 40 50" "20000 20 200"; do
    read -r files megabytes folders <<<"$release"
    rm -rf "$work/run"
    "$build/bench/bench_updater" --work="$work/run" --repetitions="$repetitions" \
        --files="$files" --megabytes="$megabytes" --folders="$folders" >"$work/result.json"
    python3 - "$work/result.json" <<'PY'
import json, statistics, sys
data = json.load(open(sys.argv[1]))
sides = {k: data[k] for k in ("ours", "fresh", "theirs")}
wall = {k: statistics.median(v["wall_ms"]) for k, v in sides.items()}
cpu = {k: statistics.median(v["cpu_s"]) for k, v in sides.items()}
print(f"\narchive: {data['archive_MB']:.0f} MB, {data['files']} files, "
      f"{len(sides['ours']['wall_ms'])} repetitions each, taking turns; every installed tree "
      f"equal to the archive")
print(f"updater, repeated:     {wall['ours']:8.0f} ms wall, {cpu['ours']:.2f} s CPU, "
      f"peak RSS {sides['ours']['peak_rss_MB']:.0f} MB (baseline {data['baseline_rss_MB']:.0f} MB)")
print(f"updater, fresh process:{wall['fresh']:8.0f} ms wall, {cpu['fresh']:.2f} s CPU, "
      f"peak RSS {sides['fresh']['peak_rss_MB']:.0f} MB")
print(f"unzip+cp+rm+sync:      {wall['theirs']:8.0f} ms wall, {cpu['theirs']:.2f} s CPU, "
      f"peak RSS {sides['theirs']['peak_rss_MB']:.0f} MB")
for k, name in (("ours", "repeated"), ("fresh", "fresh process")):
    print(f"ratio updater ({name}) / plain copy: wall {wall[k] / wall['theirs']:.2f}, "
          f"CPU {cpu[k] / cpu['theirs']:.2f}")
PY
done
