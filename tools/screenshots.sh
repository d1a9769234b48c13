#!/usr/bin/env bash
# Pictures of the record screen and its certificates for judging by eye: builds the screenshot
# program, runs it under Xvfb (Material's shadows do not draw offscreen) and renders each
# certificate page as PNG. Writes to the folder given, or build/shots/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELVAR_BUILD_DIR:-$root/build}
out=$(realpath -m "${1:-$build/shots}")
mkdir -p "$out"
# A configured folder is built as it stands (scripts/build would switch its warning flags).
if [ -f "$build/CMakeCache.txt" ]; then
    cmake --build "$build" --target screenshots
else
    "$root/scripts/build" screenshots
fi
# The dashboard's own diagnostic lines go to a log beside the pictures.
if ! ZELVAR_SHOTS_DIR=$out ZELVAR_SOURCE_DIR=$root QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1920x1080x24" "$build/tools/screenshots/screenshots" \
    -o "$out/screenshots.txt,txt" >"$out/stdout.txt" 2>&1; then
    cat "$out/screenshots.txt" >&2
    exit 1
fi
for pdf in "$out"/*.pdf; do
    pdftoppm -png -r 60 "$pdf" "${pdf%.pdf}"
done
echo "Pictures in $out"
