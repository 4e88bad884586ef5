#!/usr/bin/env bash
# Writes the release files to dist/ from the finished builds:
#   vorlen_V_amd64.deb            Debian package (/usr/lib/vst3, /usr/lib/lv2, /usr/bin, man pages,
#                                 the factory presets in /usr/share/vst3/presets/Mervo/Vorlen)
#   Vorlen-V-linux-x86_64.tar.gz  the same files with install.sh / uninstall.sh
#   vorlen_V_arm64.deb            the same for 64-bit ARM Linux
#   Vorlen-V-linux-aarch64.tar.gz
#   Vorlen-V-win64-setup.exe      Windows installer (NSIS)
#   Vorlen-V-win64.zip            the bare Windows VST3 bundle and its presets ("VST3 Presets")
#   SHA256SUMS
# V is the version in the VERSION file. A Vorlen.clap goes along wherever the
# builds made one.
#
# Needs: scripts/build.sh (Linux build in build/), scripts/build-windows.sh
# (cross build in build-win/) and scripts/build-arm64.sh (cross build in
# build-arm64/) first.
# Environment: VORLEN_LINUX_BUILD (build), VORLEN_WINDOWS_BUILD (build-win),
#              VORLEN_ARM64_BUILD (build-arm64),
#              VORLEN_DIST (dist), VORLEN_VERSION_FILE (VERSION)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(realpath -m "${VORLEN_LINUX_BUILD:-$ROOT/build}")"
WIN_BUILD="$(realpath -m "${VORLEN_WINDOWS_BUILD:-$ROOT/build-win}")"
ARM_BUILD="$(realpath -m "${VORLEN_ARM64_BUILD:-$ROOT/build-arm64}")"
DIST="$(realpath -m "${VORLEN_DIST:-$ROOT/dist}")"
VERSION_FILE="${VORLEN_VERSION_FILE:-$ROOT/VERSION}"
PACKAGING="$ROOT/packaging"

die() { echo "package: $*" >&2; exit 1; }
say() { echo "== package: $*"; }

# --- Version ------------------------------------------------------------------
[[ -f "$VERSION_FILE" ]] || die "version file $VERSION_FILE is missing"
VERSION="$(cat "$VERSION_FILE")"
VERSION="${VERSION#"${VERSION%%[![:space:]]*}"}"   # surrounding white space only
VERSION="${VERSION%"${VERSION##*[![:space:]]}"}"
# The same rule the CMake configure step applies (cmake/Version.cmake).
if ! [[ "$VERSION" =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$ ]] \
   || (( BASH_REMATCH[1] > 255 || BASH_REMATCH[2] > 255 || BASH_REMATCH[3] > 255 )); then
    die "version '$VERSION' in $VERSION_FILE is not MAJOR.MINOR.PATCH (three numbers 0..255, e.g. 1.0.0); nothing packaged"
fi

# --- What the builds must have made -----------------------------------------
LIN="$BUILD/Vorlen_artefacts/Release"
WIN="$WIN_BUILD/Vorlen_artefacts/Release"
linux_needs=("$LIN/VST3/Vorlen.vst3/Contents/x86_64-linux/Vorlen.so" "$LIN/LV2/Vorlen.lv2/manifest.ttl"
             "$LIN/Standalone/Vorlen" "$BUILD/tools/vorlen-render")
# The factory .vstpreset files, written by the Linux build; the same bytes serve Windows.
PRESETS="$BUILD/presets/vst3"
linux_needs+=("$PRESETS/.written")
windows_needs=("$WIN/VST3/Vorlen.vst3/Contents/x86_64-win/Vorlen.vst3" "$WIN/Standalone/Vorlen.exe")
ARM="$ARM_BUILD/Vorlen_artefacts/Release"
arm64_needs=("$ARM/VST3/Vorlen.vst3/Contents/aarch64-linux/Vorlen.so" "$ARM/LV2/Vorlen.lv2/manifest.ttl"
             "$ARM/Standalone/Vorlen" "$ARM_BUILD/tools/vorlen-render")

# A build that has the CLAP target must deliver its file: the packages carry it.
has_clap_target() { [[ -f "$1/build.ninja" ]] && grep -q '^build Vorlen_CLAP:' "$1/build.ninja"; }
has_clap_target "$BUILD" && linux_needs+=("$LIN/CLAP/Vorlen.clap")
has_clap_target "$WIN_BUILD" && windows_needs+=("$WIN/CLAP/Vorlen.clap")
has_clap_target "$ARM_BUILD" && arm64_needs+=("$ARM/CLAP/Vorlen.clap")

for f in "${linux_needs[@]}"; do
    [[ -e "$f" ]] || die "no Linux build: $f is missing. Build first: bash scripts/build.sh (or: cmake --build $BUILD --target Vorlen_VST3 Vorlen_LV2 Vorlen_Standalone vorlen-render)"
done
for f in "${windows_needs[@]}"; do
    [[ -e "$f" ]] || die "no Windows build: $f is missing. Build first: bash scripts/build-windows.sh"
done
for f in "${arm64_needs[@]}"; do
    [[ -e "$f" ]] || die "no aarch64 build: $f is missing. Build first: bash scripts/build-arm64.sh"
done
for b in "$BUILD" "$WIN_BUILD" "$ARM_BUILD"; do
    built="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$b/CMakeCache.txt" 2>/dev/null)"
    [[ "$built" == "$VERSION" ]] \
        || die "the build in $b is version '${built:-unknown}' but VERSION says $VERSION: rebuild it first"
done

for tool in dpkg-deb dpkg-shlibdeps lintian makensis zip aarch64-linux-gnu-strip aarch64-linux-gnu-objdump; do
    command -v "$tool" >/dev/null || die "$tool not found; run scripts/setup.sh"
done

export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null || date +%s)}"
TODAY="$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/vorlen-package.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

DEB="vorlen_${VERSION}_amd64.deb"
TARBALL="Vorlen-${VERSION}-linux-x86_64.tar.gz"
ARM_DEB="vorlen_${VERSION}_arm64.deb"
ARM_TARBALL="Vorlen-${VERSION}-linux-aarch64.tar.gz"
SETUP="Vorlen-${VERSION}-win64-setup.exe"
ZIP="Vorlen-${VERSION}-win64.zip"
rm -rf "$DIST"
mkdir -p "$DIST"

# --- Shared pieces -------------------------------------------------------------
say "man pages from vorlen-render --help"
"$BUILD/tools/vorlen-render" --help > "$WORK/render-help.txt" 2>&1 || true
/usr/bin/python3 "$PACKAGING/make-manpage.py" "$VERSION" < "$WORK/render-help.txt" > "$WORK/vorlen-render.1"
sed -e "s/@VERSION@/$VERSION/g" -e "s/@DATE@/$TODAY/g" "$PACKAGING/linux/vorlen.1.in" > "$WORK/vorlen.1"

# Licence text for the tarball and the installer's licence page.
{
    echo "Vorlen $VERSION"
    echo "Copyright $(date -u -d "@$SOURCE_DATE_EPOCH" +%Y) Mervo"
    echo
    echo "Vorlen is built with JUCE and the VST3 interfaces under the GNU General"
    echo "Public License version 3, and is distributed under that licence (below)."
    echo "The window's typeface, Spartan, is under the SIL Open Font License 1.1"
    echo "(at the end)."
    echo
    cat /usr/share/common-licenses/GPL-3
    echo
    cat "$ROOT/Assets/Spartan-OFL.txt"
} > "$WORK/LICENSE.txt"

# Installs a stripped copy of a binary the way Debian's tools do, with the
# strip of the architecture being packaged.
STRIP=strip
strip_copy() { # source, destination, mode
    install -D -m "$3" "$1" "$2"
    if [[ "$3" == 644 ]]; then
        "$STRIP" --strip-unneeded --remove-section=.comment --remove-section=.note "$2"
    else
        "$STRIP" --remove-section=.comment --remove-section=.note "$2"
    fi
}
copy_bundle() { # bundle, destination
    mkdir -p "$(dirname "$2")"
    cp -R "$1" "$2"
    find "$2" -type d -exec chmod 755 {} + && find "$2" -type f -exec chmod 644 {} +
    find "$2" -type f -name '*.so' | while read -r so; do
        "$STRIP" --strip-unneeded --remove-section=.comment --remove-section=.note "$so"
    done
}

# The Linux file tree, laid out under a prefix (usr for the package).
linux_tree() { # destination root, library dir
    local root=$1 lib=$2
    copy_bundle "$LIN/VST3/Vorlen.vst3" "$root/$lib/vst3/Vorlen.vst3"
    copy_bundle "$LIN/LV2/Vorlen.lv2" "$root/$lib/lv2/Vorlen.lv2"
    if [[ -f "$LIN/CLAP/Vorlen.clap" ]]; then
        strip_copy "$LIN/CLAP/Vorlen.clap" "$root/$lib/clap/Vorlen.clap" 644
    fi
}
copy_presets() { # destination folder
    install -d "$1"
    install -m 644 "$PRESETS"/*.vstpreset "$1/"
}

# --- Debian package and tarball, once per Linux architecture ---------------------------
linux_packages() { # Debian architecture, machine name, artefacts folder, build folder, strip, .deb, tarball
    local arch=$1 machine=$2 LIN=$3 BUILD=$4 STRIP=$5 DEB=$6 TARBALL=$7
    local PKG="$WORK/$arch/deb" TOP TREE depends clap_word clap_line
    say "$DEB"
    linux_tree "$PKG" usr/lib
    strip_copy "$LIN/Standalone/Vorlen" "$PKG/usr/bin/vorlen" 755
    strip_copy "$BUILD/tools/vorlen-render" "$PKG/usr/bin/vorlen-render" 755
    copy_presets "$PKG/usr/share/vst3/presets/Mervo/Vorlen"
    install -d "$PKG/usr/share/man/man1"
    gzip -9n < "$WORK/vorlen.1" > "$PKG/usr/share/man/man1/vorlen.1.gz"
    gzip -9n < "$WORK/vorlen-render.1" > "$PKG/usr/share/man/man1/vorlen-render.1.gz"
    install -D -m 644 "$PACKAGING/linux/vorlen.desktop" "$PKG/usr/share/applications/vorlen.desktop"
    for size in 48 256; do
        install -D -m 644 "$ROOT/Assets/icon_$size.png" "$PKG/usr/share/icons/hicolor/${size}x${size}/apps/vorlen.png"
    done
    install -d "$PKG/usr/share/doc/vorlen"
    {
        sed '/^@OFL@$/,$d' "$PACKAGING/copyright.in" | sed "s/@YEAR@/$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y)/"
        sed -e 's/[[:space:]]*$//' -e 's/^/ /' -e 's/^ $/ ./' "$ROOT/Assets/Spartan-OFL.txt"
    } > "$PKG/usr/share/doc/vorlen/copyright"
    {
        echo "vorlen ($VERSION) stable; urgency=medium"
        echo
        echo "  * Release $VERSION."
        echo
        echo " -- Mervo <support@mervo.audio>  $(date -u -R -d "@$SOURCE_DATE_EPOCH")"
    } | gzip -9n > "$PKG/usr/share/doc/vorlen/changelog.gz"

    # Dependencies from the libraries the binaries link, as dpkg-shlibdeps finds them.
    # For arm64 it reads the arm64 libraries' symbol files (DEB_HOST_ARCH picks them
    # and the cross objdump).
    mkdir -p "$WORK/$arch/shlibs/debian"
    printf 'Source: vorlen\n\nPackage: vorlen\nArchitecture: %s\n' "$arch" > "$WORK/$arch/shlibs/debian/control"
    mapfile -t elves < <(find "$PKG" -type f \( -name '*.so' -o -name '*.clap' -o -path '*/usr/bin/*' \))
    depends="$(cd "$WORK/$arch/shlibs" && DEB_HOST_ARCH="$arch" dpkg-shlibdeps -O "${elves[@]}" 2>"$WORK/$arch/shlibdeps.log" \
               | sed -n 's/^shlibs:Depends=//p')" \
        || { cat "$WORK/$arch/shlibdeps.log" >&2; die "dpkg-shlibdeps failed for $DEB"; }
    [[ -n "$depends" ]] || die "dpkg-shlibdeps found no dependencies"

    clap_word="" clap_line="/@CLAP_LINE@/d"
    if [[ -f "$PKG/usr/lib/clap/Vorlen.clap" ]]; then
        clap_word=", CLAP" clap_line="s|@CLAP_LINE@|The CLAP plug-in is in /usr/lib/clap.|"
    fi
    install -d "$PKG/DEBIAN"
    sed -e "s/@VERSION@/$VERSION/" -e "s/@ARCH@/$arch/" -e "s/@DEPENDS@/$depends/" \
        -e "s/@INSTALLED_SIZE@/$(du -sk --apparent-size "$PKG/usr" | cut -f1)/" \
        -e "s|@CLAP@|$clap_word|" -e "$clap_line" \
        "$PACKAGING/debian/control.in" > "$PKG/DEBIAN/control"
    (cd "$PKG" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) > "$PKG/DEBIAN/md5sums"
    chmod 644 "$PKG/DEBIAN/control" "$PKG/DEBIAN/md5sums"
    find "$PKG" -type d -exec chmod 755 {} +
    dpkg-deb --root-owner-group -Zxz --build "$PKG" "$DIST/$DEB" >/dev/null

    say "lintian $DEB"
    lintian --fail-on error --suppress-tags-from-file /dev/null "$DIST/$DEB" | tee "$WORK/$arch/lintian.txt" \
        || die "lintian reports errors for $DEB"

    # The tarball: the same files with install.sh and uninstall.sh.
    say "$TARBALL"
    TOP="Vorlen-$VERSION-linux-$machine"
    TREE="$WORK/$arch/tar/$TOP"
    mkdir -p "$TREE"
    cp -R "$PKG/usr/lib/vst3/Vorlen.vst3" "$PKG/usr/lib/lv2/Vorlen.lv2" "$TREE/"
    [[ ! -f "$PKG/usr/lib/clap/Vorlen.clap" ]] || cp "$PKG/usr/lib/clap/Vorlen.clap" "$TREE/"
    install -D -m 755 "$PKG/usr/bin/vorlen" "$TREE/bin/vorlen"
    install -D -m 755 "$PKG/usr/bin/vorlen-render" "$TREE/bin/vorlen-render"
    install -D -m 644 "$WORK/vorlen.1" "$TREE/share/man/man1/vorlen.1"
    install -D -m 644 "$WORK/vorlen-render.1" "$TREE/share/man/man1/vorlen-render.1"
    install -D -m 644 "$PACKAGING/linux/vorlen.desktop" "$TREE/share/applications/vorlen.desktop"
    cp -R "$PKG/usr/share/icons" "$TREE/share/"
    copy_presets "$TREE/presets/Mervo/Vorlen"
    install -m 755 "$PACKAGING/linux/install.sh" "$PACKAGING/linux/uninstall.sh" "$TREE/"
    install -m 644 "$WORK/LICENSE.txt" "$TREE/LICENSE.txt"
    tar -C "$WORK/$arch/tar" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
        -cf - "$TOP" | gzip -9n > "$DIST/$TARBALL"
}
linux_packages amd64 x86_64 "$LIN" "$BUILD" strip "$DEB" "$TARBALL"
linux_packages arm64 aarch64 "$ARM" "$ARM_BUILD" aarch64-linux-gnu-strip "$ARM_DEB" "$ARM_TARBALL"

# --- Windows installer and zip -------------------------------------------------------
say "$SETUP"
WSTAGE="$WORK/win"
mkdir -p "$WSTAGE"
cp -R "$WIN/VST3/Vorlen.vst3" "$WSTAGE/"
cp "$WIN/Standalone/Vorlen.exe" "$WSTAGE/"
cp "$ROOT/Assets/icon.ico" "$WSTAGE/icon.ico"
copy_presets "$WSTAGE/VST3 Presets/Mervo/Vorlen"
sed 's/$/\r/' "$WORK/LICENSE.txt" > "$WSTAGE/LICENSE.txt"
nsis_defs=(-DVERSION="$VERSION" -DSTAGE="$WSTAGE" -DOUTFILE="$DIST/$SETUP")
if [[ -f "$WIN/CLAP/Vorlen.clap" ]]; then
    cp "$WIN/CLAP/Vorlen.clap" "$WSTAGE/"
    nsis_defs+=(-DHAVE_CLAP)
fi
nsis_defs+=(-DSIZE_KB="$(du -sk --apparent-size "$WSTAGE" | cut -f1)")
makensis -V2 -WX "${nsis_defs[@]}" "$PACKAGING/windows/vorlen.nsi"

say "$ZIP"
(cd "$WSTAGE" && find Vorlen.vst3 "VST3 Presets" -exec touch -d "@$SOURCE_DATE_EPOCH" {} + \
    && find Vorlen.vst3 "VST3 Presets" | LC_ALL=C sort | zip -X -9 -q "$DIST/$ZIP" -@)

# --- Checksums ---------------------------------------------------------------------
(cd "$DIST" && sha256sum "$DEB" "$TARBALL" "$ARM_DEB" "$ARM_TARBALL" "$SETUP" "$ZIP" > SHA256SUMS)
say "done:"
(cd "$DIST" && ls -l)
