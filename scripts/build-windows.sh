#!/usr/bin/env bash
# One command for the Windows x64 build: installs what it needs, cross-builds
# the VST3 bundle, Vorlen.clap and the Standalone into build-win, lists the
# modules' DLL imports (system DLLs only), and runs the VST3 and CLAP host tests
# under Wine, in a throw-away prefix, against the Linux build's renders of the
# same input.
#
#   scripts/build-windows.sh          environment: VORLEN_JOBS (2),
#                                     VORLEN_LINUX_BUILD (build), VORLEN_WINDOWS_BUILD (build-win),
#                                     VORLEN_MINGW_PREFIX (/opt/vorlen-mingw), VORLEN_MINGW_CACHE
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${VORLEN_JOBS:-2}"
LINUX_BUILD="${VORLEN_LINUX_BUILD:-$ROOT/build}"
WIN_BUILD="${VORLEN_WINDOWS_BUILD:-$ROOT/build-win}"
TRIPLE=x86_64-w64-mingw32
SECONDS=0
phase() { echo "== build-windows: $* (${SECONDS}s)"; }

phase "dependencies"
bash "$ROOT/scripts/setup-windows.sh"

phase "Linux reference render"
CLAP_REFERENCES="$WIN_BUILD/clap-references"
VORLEN_JOBS="$JOBS" bash "$ROOT/scripts/clap-references.sh" "$LINUX_BUILD" "$CLAP_REFERENCES" VorlenWindowsReference
REFERENCE="$WIN_BUILD/reference-render.bin"
"$LINUX_BUILD/tests/windows/VorlenWindowsReference" "$REFERENCE"

phase "cross build"
cmake -S "$ROOT" -B "$WIN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DVORLEN_BUILD_TOOLS=OFF -DVORLEN_BUILD_BENCHMARKS=OFF \
    -DVORLEN_MINGW_PREFIX="${VORLEN_MINGW_PREFIX:-/opt/vorlen-mingw}" \
    -DVORLEN_WINDOWS_REFERENCE="$REFERENCE" \
    -DVORLEN_CLAP_REFERENCES="$CLAP_REFERENCES"
cmake --build "$WIN_BUILD" -j"$JOBS"

for MODULE in "$WIN_BUILD/Vorlen_artefacts/Release/VST3/Vorlen.vst3/Contents/x86_64-win/Vorlen.vst3" \
              "$WIN_BUILD/Vorlen_artefacts/Release/CLAP/Vorlen.clap"; do
    phase "imports of $MODULE"
    imports="$("$TRIPLE-objdump" -p "$MODULE" | sed -n 's/^\s*DLL Name: //p')"
    echo "$imports"
    # Anything from the toolchain or the image libraries would have to ship beside
    # the module, where hosts do not look for it.
    if grep -Eiq '^(lib.*|zlib.*|.*pthread.*|.*gcc.*|.*stdc\+\+.*)\.dll$' <<<"$imports"; then
        echo "build-windows: the module imports a non-system DLL" >&2
        exit 1
    fi
done

phase "VST3 and CLAP host tests under Wine"
WINE_SCRATCH="$(mktemp -d "${TMPDIR:-/tmp}/vorlen-wine.XXXXXX")"
# A throw-away prefix and home: nothing lands in the user's ~/.wine, ~/.config
# or ~/.local (no menu entries, no Mono or Gecko prompts).
export WINEPREFIX="$WINE_SCRATCH/prefix" HOME="$WINE_SCRATCH/home" WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml="
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
mkdir -p "$HOME"
cleanup() { wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINE_SCRATCH"; }
trap cleanup EXIT
# The test opens the plug-in's window: use the display there is, or a virtual
# one. Wine's desktop process binds to the display it starts with, so the
# prefix is made inside the same display.
display=()
[[ -n "${DISPLAY:-}" ]] || display=(xvfb-run -a)
"${display[@]}" bash -c 'wineboot -i >/dev/null 2>&1; ctest --test-dir "$1" --output-on-failure -L windows' _ "$WIN_BUILD"
phase "done"
