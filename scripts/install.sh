#!/usr/bin/env bash
# Copies the built VST3 and LV2 bundles and Vorlen.clap into the per-user
# plug-in folders (~/.vst3, ~/.lv2 and ~/.clap) where Linux hosts look for them,
# and the factory .vstpreset files into ~/.vst3/presets/Mervo/Vorlen.
#   scripts/install.sh [BUILD_DIR]       install
#   scripts/install.sh --uninstall       remove all of it again
set -euo pipefail
cd "$(dirname "$0")/.."

presets_dir="$HOME/.vst3/presets/Mervo/Vorlen"
if [ "${1:-}" = "--uninstall" ]; then
    rm -rf "$HOME/.vst3/Vorlen.vst3" "$HOME/.lv2/Vorlen.lv2" "$HOME/.clap/Vorlen.clap" "$presets_dir"
    # The vendor and presets folders only where nothing else is in them.
    rmdir "$HOME/.vst3/presets/Mervo" "$HOME/.vst3/presets" 2>/dev/null || true
    echo "install: removed Vorlen from ~/.vst3, ~/.lv2 and ~/.clap"
    exit 0
fi

build_dir=${1:-build}
artefacts="$build_dir/Vorlen_artefacts/Release"

for bundle in "$artefacts/VST3/Vorlen.vst3" "$artefacts/LV2/Vorlen.lv2"; do
    [ -d "$bundle" ] || { echo "install: $bundle not built; run scripts/build.sh first" >&2; exit 1; }
done
[ -f "$artefacts/CLAP/Vorlen.clap" ] || { echo "install: $artefacts/CLAP/Vorlen.clap not built; run scripts/build.sh first" >&2; exit 1; }
[ -f "$build_dir/presets/vst3/.written" ] || { echo "install: the factory presets are not built; run scripts/build.sh first" >&2; exit 1; }

mkdir -p "$HOME/.vst3" "$HOME/.lv2" "$HOME/.clap"
rm -rf "$HOME/.vst3/Vorlen.vst3" "$HOME/.lv2/Vorlen.lv2"
cp -r "$artefacts/VST3/Vorlen.vst3" "$HOME/.vst3/"
cp -r "$artefacts/LV2/Vorlen.lv2" "$HOME/.lv2/"
# A CLAP on Linux is one file; replaced whole so a host that has it open keeps its copy.
install -m 755 "$artefacts/CLAP/Vorlen.clap" "$HOME/.clap/Vorlen.clap"
rm -rf "$presets_dir"
mkdir -p "$presets_dir"
cp "$build_dir"/presets/vst3/*.vstpreset "$presets_dir/"
echo "install: $HOME/.vst3/Vorlen.vst3"
echo "install: $HOME/.lv2/Vorlen.lv2"
echo "install: $HOME/.clap/Vorlen.clap"
echo "install: $presets_dir ($(ls "$presets_dir" | wc -l) factory presets)"
echo "install: standalone app at $artefacts/Standalone/Vorlen"
