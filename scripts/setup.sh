#!/usr/bin/env bash
# Installs every Debian package that building, testing and the tools need.
# Safe to run again: only what is missing is installed.
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ pkg-config ccache patch
    juce-modules-source juce-tools lv2-dev
    libasound2-dev libfreetype-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev
    libxcursor-dev libgl-dev libjpeg-dev libpng-dev zlib1g-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    xvfb xauth lilv-utils
    # tools: demo spectrograms, picture and typeface generation
    sox libsox-fmt-all imagemagick
    python3 python3-pil python3-numpy python3-cairo python3-fonttools fonts-league-spartan
    # Windows x64 cross build and its test under Wine (scripts/setup-windows.sh
    # also builds the static image libraries from Debian's sources)
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    mingw-w64-x86-64-dev libz-mingw-w64-dev wine wine64 dpkg-dev
    # LV2 host tests: the bundle loaded and run through lilv, as LV2 hosts do
    liblilv-dev
    # release packages (scripts/package.sh) and their install tests
    nsis lintian zip unzip man-db
    # the fuzz target (scripts/build-fuzz.sh) needs clang with libFuzzer
    clang-14 libfuzzer-14-dev libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: all ${#packages[@]} packages present"
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages: ${missing[*]}; run this script as root" >&2
    exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
