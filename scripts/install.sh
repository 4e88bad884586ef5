#!/usr/bin/env bash
# Copies the built VST3 and LV2 bundles and Vorlen.clap into the per-user
# plug-in folders (~/.vst3, ~/.lv2 and ~/.clap) where Linux hosts look for them.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build}
artefacts="$build_dir/Vorlen_artefacts/Release"

for bundle in "$artefacts/VST3/Vorlen.vst3" "$artefacts/LV2/Vorlen.lv2"; do
    [ -d "$bundle" ] || { echo "install: $bundle not built; run scripts/build.sh first" >&2; exit 1; }
done
[ -f "$artefacts/CLAP/Vorlen.clap" ] || { echo "install: $artefacts/CLAP/Vorlen.clap not built; run scripts/build.sh first" >&2; exit 1; }

mkdir -p "$HOME/.vst3" "$HOME/.lv2" "$HOME/.clap"
rm -rf "$HOME/.vst3/Vorlen.vst3" "$HOME/.lv2/Vorlen.lv2"
cp -r "$artefacts/VST3/Vorlen.vst3" "$HOME/.vst3/"
cp -r "$artefacts/LV2/Vorlen.lv2" "$HOME/.lv2/"
# A CLAP on Linux is one file; replaced whole so a host that has it open keeps its copy.
install -m 755 "$artefacts/CLAP/Vorlen.clap" "$HOME/.clap/Vorlen.clap"
echo "install: $HOME/.vst3/Vorlen.vst3"
echo "install: $HOME/.lv2/Vorlen.lv2"
echo "install: $HOME/.clap/Vorlen.clap"
echo "install: standalone app at $artefacts/Standalone/Vorlen"
