#!/usr/bin/env bash
# Renders the built-in demo (a chord and noise) dry and through each model, and
# draws a spectrogram of every render so the sweeping notches can be seen.
#   scripts/render-demo.sh BUILD_DIR OUT_DIR
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_DIR OUT_DIR" >&2
    exit 2
fi

tool="$1/tools/vorlen-render"
out="$2"

if [ ! -x "$tool" ]; then
    echo "render-demo: $tool not found; build the project first" >&2
    exit 1
fi
if ! command -v sox >/dev/null 2>&1; then
    echo "render-demo: sox draws the spectrograms; install it (apt-get install sox)" >&2
    exit 1
fi

mkdir -p "$out"

# Left channel, resampled to 12 kHz so the picture spans 0..6 kHz where the notches move.
spectrogram() {
    sox -V1 "$out/$1.wav" -n remix 1 rate 12k spectrogram -x 1200 -y 480 -z 80 -t "Vorlen demo: $2" -o "$out/$1.png"
}

"$tool" --demo "$out/dry.wav" --on 0
spectrogram dry "dry input"

# The models in the Model parameter's order: presets.py's list, which the build
# holds to the model table.
models=$(/usr/bin/python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import presets; print(" ".join(presets.MODELS))' \
    "$(dirname "$0")/../tools")
for model in $models; do
    "$tool" --demo "$out/$model.wav" --model "$model" --rate 1 --depth 0.7 --spread 0.5
    spectrogram "$model" "$model, 1 Hz, depth 0.7"
done

echo "render-demo: renders and spectrograms in $out"
