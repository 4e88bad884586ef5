#!/bin/sh
# Renders the phase screen pictures under docs/screen/ from a configured build folder.
#   tools/screen-frames/render-docs.sh [build folder] [--pictures <folder>]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$root/build"}
[ $# -gt 0 ] && shift
out="$root/docs/screen"

cmake --build "$build" --target VorlenScreenFrames -j2
"$build/tools/screen-frames/VorlenScreenFrames" "$out" "$@"

# One second of MF12 at 30 frames a second, halved in size to keep the file small.
convert -delay 3 -loop 0 "$out"/gif-frames/*.png -resize 50% -layers Optimize "$out/motion_mf12.gif"
rm -r "$out/gif-frames"
