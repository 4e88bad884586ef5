#!/usr/bin/env bash
# One command for the 64-bit ARM Linux build: installs what it needs, cross-builds
# the VST3, LV2 and CLAP bundles, the Standalone and vorlen-render for aarch64
# into build-arm64, checks that every binary is aarch64 and every bundle is laid
# out for it, and runs the tests that prove something there under qemu (named
# explicitly; binfmt is never assumed): the engine, processor and state tests,
# the hostile-state corpus, the VST3 module test, the CLAP host test and the LV2
# bundle through aarch64 lilv against the x86-64 build's renders, one editor
# test on the display, and the scenario table rendered by both vorlen-renders.
# Each model's hot loop is checked for NEON vector arithmetic in the objects.
#
#   scripts/build-arm64.sh            environment: VORLEN_JOBS (2),
#                                     VORLEN_LINUX_BUILD (build), VORLEN_ARM64_BUILD (build-arm64),
#                                     VORLEN_ARM64_CACHE (/var/cache/vorlen-arm64)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${VORLEN_JOBS:-2}"
LINUX_BUILD="${VORLEN_LINUX_BUILD:-$ROOT/build}"
ARM_BUILD="${VORLEN_ARM64_BUILD:-$ROOT/build-arm64}"
CACHE="${VORLEN_ARM64_CACHE:-/var/cache/vorlen-arm64}"
TRIPLE=aarch64-linux-gnu
SECONDS=0
phase() { echo "== build-arm64: $* (${SECONDS}s)"; }
fail() { echo "build-arm64: $*" >&2; exit 1; }

phase "dependencies"
if [[ $(id -u) == 0 ]]; then
    VORLEN_ARM64_CACHE="$CACHE" bash "$ROOT/scripts/setup-arm64.sh"
fi
command -v "$TRIPLE-g++" >/dev/null || fail "$TRIPLE-g++ is missing (package g++-aarch64-linux-gnu); run scripts/setup-arm64.sh as root"
command -v qemu-aarch64 >/dev/null || fail "qemu-aarch64 is missing (package qemu-user); run scripts/setup-arm64.sh as root"
for lib in libfreetype.so libasound.so libX11.so liblilv-0.so libgtest.a; do
    [[ -e /usr/lib/$TRIPLE/$lib ]] || fail "/usr/lib/$TRIPLE/$lib is missing (the arm64 development packages); run scripts/setup-arm64.sh as root"
done
[[ -e /lib/ld-linux-aarch64.so.1 ]] || fail "/lib/ld-linux-aarch64.so.1 is missing (package libc6:arm64); run scripts/setup-arm64.sh as root"
# The same command line the toolchain file gives CMake: the arm64 loader and
# libc from the multiarch folders, never the cross compiler's glibc copy.
EMULATOR=(qemu-aarch64 -L /)
LV2APPLY="$CACHE/lilv-utils/usr/bin/lv2apply"
[[ -x "$LV2APPLY" ]] || fail "the arm64 lv2apply is missing ($LV2APPLY); run scripts/setup-arm64.sh as root"
started="$("${EMULATOR[@]}" "$LV2APPLY" --version 2>&1)" \
    || fail "the arm64 lv2apply does not start under qemu: $(tail -1 <<<"$started"); run scripts/setup-arm64.sh as root"

phase "x86-64 references"
CLAP_REFERENCES="$ARM_BUILD/clap-references"
VORLEN_JOBS="$JOBS" bash "$ROOT/scripts/clap-references.sh" "$LINUX_BUILD" "$CLAP_REFERENCES"

phase "cross build"
cmake -S "$ROOT" -B "$ARM_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/aarch64-linux-gnu.cmake" \
    -DVORLEN_BUILD_BENCHMARKS=OFF \
    -DVORLEN_LV2APPLY="${EMULATOR[*]} $LV2APPLY" \
    -DVORLEN_CLAP_REFERENCES="$CLAP_REFERENCES"
cmake --build "$ARM_BUILD" -j"$JOBS" --target \
    Vorlen_VST3 Vorlen_LV2 Vorlen_CLAP Vorlen_Standalone vorlen-render \
    VorlenTests VorlenStateReplay VorlenVst3ModuleTests VorlenVst3StateTests VorlenClapHost \
    VorlenLv2HostTests

phase "binaries and bundle layout"
ART="$ARM_BUILD/Vorlen_artefacts/Release"
# The LV2 binary is the one the bundle's manifest names.
lv2_binary="$(sed -n 's/.*lv2:binary <\([^>]*\)>.*/\1/p' "$ART/LV2/Vorlen.lv2/manifest.ttl" | head -1)"
[[ -n "$lv2_binary" && "$lv2_binary" != */* ]] || fail "manifest.ttl names no binary inside the bundle (lv2:binary <$lv2_binary>)"
binaries=("$ART/VST3/Vorlen.vst3/Contents/aarch64-linux/Vorlen.so" "$ART/LV2/Vorlen.lv2/$lv2_binary"
          "$ART/CLAP/Vorlen.clap" "$ART/Standalone/Vorlen" "$ARM_BUILD/tools/vorlen-render")
for f in "${binaries[@]}"; do
    [[ -f "$f" ]] || fail "$f was not built"
    file "$f" | sed "s|$ARM_BUILD/||"
    [[ "$(LC_ALL=C readelf -h "$f" | sed -n 's/^ *Machine: *//p')" == AArch64 ]] || fail "$f is not an aarch64 binary"
done
# Nothing named after the build machine's architecture.
stray="$(find "$ART" \( -name '*x86_64*' -o -name '*x86-64*' -o -name '*amd64*' \) -print)"
[[ -z "$stray" ]] || fail "named after x86-64: $stray"
[[ "$(ls "$ART/VST3/Vorlen.vst3/Contents")" == aarch64-linux* ]] \
    || fail "the VST3 bundle's binary folder is $(ls "$ART/VST3/Vorlen.vst3/Contents" | tr '\n' ' '), not aarch64-linux"
if grep -l 'x86_64\|x86-64\|amd64' "$ART"/LV2/Vorlen.lv2/*.ttl; then
    fail "an LV2 .ttl names the build machine's architecture"
fi
echo "VST3 Contents/aarch64-linux, LV2 manifest lv2:binary <$lv2_binary>, all binaries AArch64"

phase "NEON in each model's hot loop"
/usr/bin/python3 "$ROOT/tests/arm64/check-neon.py" "$TRIPLE-objdump" "$ARM_BUILD/CMakeFiles/vorlen_dsp.dir/Source/Engine" \
    --x86 "$LINUX_BUILD/CMakeFiles/vorlen_dsp.dir/Source/Engine"

phase "tests under qemu"
# The suites of tests/arm64/suites.txt, picked here by number: ctest's own
# expressions take too few groups for the whole list. A line that picks no test
# (a suite renamed or not built) stops the stage.
mapfile -t listed < <(ctest --test-dir "$ARM_BUILD" -N | sed -n 's/^ *Test *#\([0-9]*\): \(.*\)$/\1 \2/p')
((${#listed[@]})) || fail "ctest lists no tests in $ARM_BUILD"
declare -A picked=()
while read -r pattern; do
    n=0
    for entry in "${listed[@]}"; do
        if [[ "${entry#* }" =~ $pattern ]]; then
            picked[${entry%% *}]=1
            n=$((n + 1))
        fi
    done
    printf '%5d  %s\n' "$n" "$pattern"
    ((n)) || fail "no test matches '$pattern' (tests/arm64/suites.txt)"
done < <(sed '/^#/d; /^$/d' "$ROOT/tests/arm64/suites.txt")
echo "${#picked[@]} of ${#listed[@]} tests run under qemu"
# The editor test needs a display: the one there is, or a virtual one.
display=()
[[ -n "${DISPLAY:-}" ]] || display=(xvfb-run -a -s "-screen 0 1920x1080x24")
# In a scratch home with no inherited plug-in paths, as the other stages: the
# user's own plug-ins and settings neither pass nor fail the tests.
test_home=$(mktemp -d)
trap 'rm -rf "$test_home"' EXIT
"${display[@]}" env -u LV2_PATH -u VST3_PATH -u CLAP_PATH -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME \
    HOME="$test_home" VORLEN_REQUIRE_DISPLAY=1 ctest --test-dir "$ARM_BUILD" --output-on-failure -j"$JOBS" --timeout 600 --no-tests=error \
    -I "0,0,0,$(printf '%s\n' "${!picked[@]}" | sort -n | paste -sd,)"

phase "scenario renders: x86-64 vs aarch64 vorlen-render"
/usr/bin/python3 "$ROOT/tests/arm64/compare-renders.py" --reference "$LINUX_BUILD/tools/vorlen-render" \
    --target "$ARM_BUILD/tools/vorlen-render" --emulator "${EMULATOR[*]}" --work "$ARM_BUILD/render-compare"
phase "done"
