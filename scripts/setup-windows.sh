#!/usr/bin/env bash
# Installs what the Windows x64 cross build needs: the mingw-w64 compilers, Wine
# to run the result, and static mingw builds of libpng and libjpeg made from
# Debian's own source packages (Debian's JUCE drops the copies it bundles, and
# Debian ships no mingw build of either). Safe to run again: finished steps are
# skipped. Needs root for apt-get and the install prefix.
set -euo pipefail

PREFIX="${VORLEN_MINGW_PREFIX:-/opt/vorlen-mingw}"
CACHE="${VORLEN_MINGW_CACHE:-/var/cache/vorlen-mingw}"
TRIPLE=x86_64-w64-mingw32
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TOOLCHAIN="$HERE/cmake/mingw-w64-x86_64.cmake"
JOBS="${VORLEN_JOBS:-2}"

PACKAGES=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
          mingw-w64-x86-64-dev libz-mingw-w64-dev wine wine64 dpkg-dev cmake ninja-build ccache xvfb xauth)

apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"; }

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    apt_get update -q
    apt_get install -y -q --no-install-recommends "${missing[@]}"
fi

# Bumped whenever the way the libraries are built changes.
STAMP="$PREFIX/.vorlen-mingw-deps-2"
if [[ -f "$STAMP" ]]; then
    echo "setup-windows: static libpng and libjpeg already in $PREFIX"
    exit 0
fi

# Source packages come from the same archive as the binaries: derive deb-src
# entries from the machine's own apt sources rather than naming an archive.
if ! apt-get source --print-uris libpng1.6 >/dev/null 2>&1; then
    src=/etc/apt/sources.list.d/vorlen-deb-src.sources
    : > "$src"
    found=0
    for f in /etc/apt/sources.list.d/*.sources; do
        [[ -f "$f" && "$f" != "$src" ]] || continue
        grep -q '^URIs:.*debian' "$f" || continue
        sed -e 's/^Types:.*/Types: deb-src/' "$f" >> "$src"
        echo >> "$src"
        found=1
    done
    if [[ $found == 0 && -f /etc/apt/sources.list ]]; then
        rm -f "$src"
        grep -E '^deb\s' /etc/apt/sources.list | sed 's/^deb\s/deb-src /' > /etc/apt/sources.list.d/vorlen-deb-src.list
    fi
    apt_get update -q
fi

mkdir -p "$CACHE"
cd "$CACHE"
# The newest source version listed can be missing from a mirror for a while:
# fall back to the next one listed.
fetch_source() {
    local pkg="$1" v
    [[ -n "$(find . -maxdepth 1 -type d -name "$pkg-*")" ]] && return 0
    for v in $(apt-cache showsrc "$pkg" | sed -n 's/^Version: //p' | sort -urV); do
        apt-get source -q "$pkg=$v" && return 0
    done
    echo "setup-windows: no source version of $pkg could be fetched" >&2
    return 1
}
fetch_source libpng1.6
fetch_source libjpeg-turbo
PNG_SRC="$(find "$CACHE" -maxdepth 1 -type d -name 'libpng1.6-*' | sort | tail -1)"
JPEG_SRC="$(find "$CACHE" -maxdepth 1 -type d -name 'libjpeg-turbo-*' | sort | tail -1)"
[[ -d "$PNG_SRC" && -d "$JPEG_SRC" ]] || { echo "setup-windows: source packages not unpacked in $CACHE" >&2; exit 1; }

mingw_configure() {
    local src="$1" build="$2"; shift 2
    rm -rf "$build"
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DVORLEN_MINGW_PREFIX="$PREFIX" \
        -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_POSITION_INDEPENDENT_CODE=ON "$@"
}
build_install() {
    cmake --build "$1" -j"$JOBS"
    cmake --install "$1"
}

# zlib is linked by full path so the static archive wins over libz.dll.a.
ZLIB_A="/usr/$TRIPLE/lib/libz.a"

mingw_configure "$PNG_SRC" "$CACHE/build-png" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DPNG_TOOLS=OFF \
    -DZLIB_INCLUDE_DIR="/usr/$TRIPLE/include" -DZLIB_LIBRARY="$ZLIB_A" -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON
build_install "$CACHE/build-png"

mingw_configure "$JPEG_SRC" "$CACHE/build-jpeg" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF -DWITH_JAVA=OFF \
    -DCMAKE_INSTALL_DOCDIR="$CACHE/unused-doc" -DCMAKE_INSTALL_MANDIR="$CACHE/unused-man" \
    -DCMAKE_INSTALL_BINDIR="$CACHE/unused-bin"
# libjpeg types 'boolean' as int unless the includer defined HAVE_BOOLEAN after
# windows.h gave it one as unsigned char; the framework's reader includes it in
# its own namespace and expects the type there. Pin it, before the library is
# compiled, to the Windows headers' type, declared unconditionally: the archive
# and every includer then agree whatever came first (repeating an identical
# typedef is valid C11 and C++).
cat >> "$CACHE/build-jpeg/jconfig.h" <<'EOC'

/* One definition of boolean, the same type as the Windows headers' own. */
#define HAVE_BOOLEAN
typedef unsigned char boolean;
EOC
build_install "$CACHE/build-jpeg"

# The framework's JPEG reader compiles with JPEG_INTERNALS, which pulls in jpegint.h.
install -m 644 "$JPEG_SRC/jpegint.h" "$PREFIX/include/"
touch "$STAMP"
echo "setup-windows: static libpng and libjpeg installed in $PREFIX"
