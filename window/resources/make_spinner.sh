#!/usr/bin/env bash
# Draws the busy spinner of the main window: 16 x 16 pixels, 8 frames of 100 ms, looping for
# ever. Eight grey dots sit on a circle; the dark "head" moves one place a frame and the dots
# behind it fade out. Run once by hand (needs ImageMagick); the GIF it writes is committed.
set -euo pipefail
out=${1:-"$(dirname "$0")/spinner.gif"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Grey levels from the head backwards; the last three dots stay at the faint base level.
shades=(3a3a3a 5e5e5e 828282 a6a6a6 c4c4c4 c4c4c4 c4c4c4 c4c4c4)
frames=()
for frame in 0 1 2 3 4 5 6 7; do
    draw=()
    for dot in 0 1 2 3 4 5 6 7; do
        # Dot positions on a circle of radius 5.5 around the centre (7.5, 7.5), clockwise
        # from twelve o'clock.
        read -r x y < <(awk -v d="$dot" 'BEGIN { a = d * 3.14159265 / 4;
            printf "%.2f %.2f\n", 7.5 + 5.5 * sin(a), 7.5 - 5.5 * cos(a) }')
        age=$(( (frame - dot + 8) % 8 ))
        draw+=(-fill "#${shades[$age]}" -draw "circle $x,$y $(awk -v x="$x" 'BEGIN { printf "%.2f", x + 1.6 }'),$y")
    done
    convert -size 16x16 xc:none "${draw[@]}" "$work/frame$frame.png"
    frames+=("$work/frame$frame.png")
done
convert -delay 10 -loop 0 -dispose Background "${frames[@]}" "$out"
echo "wrote $out"
