#!/usr/bin/env bash
# The idle table: 1 and 10 instances of each format's module from a build
# folder, no audio after the first block, no window.
#   tools/idle/measure.sh [BUILD_DIR] [SECONDS]   (default: build, 5)
# VORLEN_IDLE_TOOL names another vorlen-idle (to measure an older build's modules).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
seconds=${2:-5}
tool=${VORLEN_IDLE_TOOL:-$build/tools/idle/vorlen-idle}
artefacts=$build/Vorlen_artefacts/Release
uri=https://mervo.audio/plugins/vorlen

for n in 1 10; do
    "$tool" vst3 "$artefacts/VST3/Vorlen.vst3/Contents/x86_64-linux/Vorlen.so" "$n" "$seconds"
    "$tool" clap "$artefacts/CLAP/Vorlen.clap" "$n" "$seconds"
    "$tool" clap "$artefacts/CLAP/Vorlen.clap" "$n" "$seconds" --no-fd
    "$tool" lv2 "$artefacts/LV2/Vorlen.lv2" "$uri" "$n" "$seconds"
done
