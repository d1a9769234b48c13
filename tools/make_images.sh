#!/usr/bin/env bash
# Draws res/img/icon.png (256x256) and res/img/logo.png (600x200): a teal rounded square with a
# white QR-code mark, and the mark beside the word "Zelvar". Needs ImageMagick and DejaVu Sans.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/res/img"
font="${FONT:-/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf}"
convert="${CONVERT:-convert}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

teal="#009688"
dark="#00796b"

# The mark on a 256 canvas: three finder patterns and a few data modules on a 16-module grid of
# 10 px starting at 48 px.
u=10
o=48
finder() {  # finder <column> <row>: a 7-module ring, a gap and a 3-module core
    local x=$((o + $1 * u)) y=$((o + $2 * u))
    echo "fill white roundrectangle $x,$y $((x + 7 * u - 1)),$((y + 7 * u - 1)) 9,9"
    echo "fill $teal roundrectangle $((x + u)),$((y + u)) $((x + 6 * u - 1)),$((y + 6 * u - 1)) 5,5"
    echo "fill white roundrectangle $((x + 2 * u)),$((y + 2 * u)) $((x + 5 * u - 1)),$((y + 5 * u - 1)) 4,4"
}
module() {  # module <column> <row>
    local x=$((o + $1 * u)) y=$((o + $2 * u))
    echo "fill white rectangle $x,$y $((x + u - 1)),$((y + u - 1))"
}
{
    finder 0 0
    finder 9 0
    finder 0 9
    # The data corner, one text row per grid row 9 to 15.
    row=9
    for bits in "1101001" "1001101" "0110110" "1011001" "0010111" "1100100" "1011011"; do
        for ((col = 0; col < 7; col++)); do
            if [ "${bits:col:1}" = 1 ]; then
                module $((9 + col)) "$row"
            fi
        done
        row=$((row + 1))
    done
} >"$work/mark.mvg"

# Icon: teal rounded square with a soft vertical shade, the mark on top.
"$convert" -size 256x256 xc:none \
    \( -size 240x240 gradient:"#26a69a-$dark" \) -geometry +8+8 -compose over -composite \
    \( -size 256x256 xc:black -fill white -draw "roundrectangle 8,8 247,247 52,52" \) \
    -alpha off -compose copy_opacity -composite \
    -compose over -draw "$(cat "$work/mark.mvg")" \
    -depth 8 -strip "$out/icon.png"

# Logo: the icon at 160 px, then the word in the dark teal on a transparent ground.
"$convert" "$out/icon.png" -resize 160x160 "$work/icon160.png"
"$convert" -size 600x200 xc:none \
    "$work/icon160.png" -geometry +20+20 -compose over -composite \
    -font "$font" -fill "$dark" -pointsize 96 -gravity west -annotate +205+0 "Zelvar" \
    -depth 8 -strip "$out/logo.png"

echo "wrote $out/icon.png and $out/logo.png"
