#!/usr/bin/env bash
# Builds the release files with scripts/package.sh and installs each one the
# way a user would, on this machine (as root), then removes it again:
#   - package.sh refuses a missing build and a version that does not parse;
#   - the .deb with apt-get: lilv finds the LV2 plug-in in /usr/lib/lv2, the
#     VST3 module test loads /usr/lib/vst3, vorlen-render --help and its man
#     page agree, the Standalone starts; the same again beside a user install
#     made by scripts/install.sh; apt-get purge leaves no file of ours;
#   - the tarball's install.sh into a temporary HOME, the same checks, and
#     uninstall.sh leaves that HOME empty;
#   - the arm64 .deb unpacked into a scratch root (dpkg-deb -x) and the aarch64
#     tarball installed into a temporary HOME: the same files as the amd64 ones,
#     every binary aarch64, the aarch64 VST3 module test and vorlen-render run
#     on them under qemu;
#   - the Windows installer under Wine in a throw-away prefix: /S install, the
#     VST3 host test against the installed bundle, the Start-menu link, /S
#     uninstall leaves no file and no registry key of ours;
#   - the factory .vstpreset files, byte for byte the build's, in each
#     package's preset folder, and gone again after each removal;
#   - every version (package names, deb control, LV2 data, VST3 metadata,
#     Windows resources, the uninstall entry) equals the VERSION file.
# Each check runs in a scratch home with no inherited plug-in search path, so
# what the user has installed can neither pass nor fail it, and stays untouched.
# The machine's previous state is restored even when a check fails.
#
# Needs the Linux build (build/, with VorlenVst3ModuleTests), the Windows
# build (build-win/, from scripts/build-windows.sh), the aarch64 build
# (build-arm64/, from scripts/build-arm64.sh), and a display.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${VORLEN_LINUX_BUILD:-$ROOT/build}"
WIN_BUILD="${VORLEN_WINDOWS_BUILD:-$ROOT/build-win}"
ARM_BUILD="${VORLEN_ARM64_BUILD:-$ROOT/build-arm64}"
DIST="$ROOT/dist"
VERSION="$(tr -d ' \t\r\n' < "$ROOT/VERSION")"
URI="https://mervo.audio/plugins/vorlen"
HERE="$ROOT/tests/packaging"
MODULE_TEST="$BUILD/tests/hosting/VorlenVst3ModuleTests"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { # description, command...
    local what=$1; shift
    if "$@"; then echo "ok: $what"; else fail "$what"; fi
}
section() { printf '\n---- packages: %s\n' "$*"; }

[[ "$(id -u)" -eq 0 ]] || { echo "packages: run as root (installs the .deb)" >&2; exit 1; }
[[ -n "${DISPLAY:-}" ]] || { echo "packages: needs a display (the Standalone and the Windows host test open windows)" >&2; exit 1; }
[[ -x "$MODULE_TEST" ]] || { echo "packages: $MODULE_TEST is not built (cmake --build build --target VorlenVst3ModuleTests)" >&2; exit 1; }
ARM_MODULE_TEST="$ARM_BUILD/tests/hosting/VorlenVst3ModuleTests"
[[ -x "$ARM_MODULE_TEST" ]] || { echo "packages: $ARM_MODULE_TEST is not built (bash scripts/build-arm64.sh)" >&2; exit 1; }
command -v qemu-aarch64 >/dev/null || { echo "packages: qemu-aarch64 is missing (package qemu-user; scripts/setup-arm64.sh)" >&2; exit 1; }

SCRATCH="$(mktemp -d "${TMPDIR:-/tmp}/vorlen-packages.XXXXXX")"
cleanups=()
cleanup() {
    local i
    for (( i=${#cleanups[@]}-1; i>=0; i-- )); do eval "${cleanups[i]}" || true; done
    rm -rf "$SCRATCH"
}
trap cleanup EXIT

# Every check sees only the install it tests. It runs in a scratch home, so the
# user's own ~/.lv2, ~/.vst3, ~/.clap and ~/.config stay out of sight and are
# never touched, and with no plug-in search path inherited from the caller.
REAL_HOME=$HOME
plugin_sums() { # home: a checksum for each file in its plug-in folders
    (cd "$1" 2>/dev/null && find ./.lv2 ./.vst3 ./.clap -type f -exec sha256sum {} + 2>/dev/null | sort) || true
}
plugin_sums "$REAL_HOME" > "$SCRATCH/user-plugins.before"
export HOME="$SCRATCH/home-empty"
mkdir -p "$HOME"
unset LV2_PATH VST3_PATH CLAP_PATH XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
# lilv's default search path less the user's folder: where a system install lands.
LV2_SYSTEM_PATH=/usr/local/lib/lv2:/usr/lib/lv2

# A build with the CLAP target must carry Vorlen.clap in every package.
has_clap_target() { [[ -f "$1/build.ninja" ]] && grep -q '^build Vorlen_CLAP:' "$1/build.ninja"; }
LINUX_CLAP=0; has_clap_target "$BUILD" && LINUX_CLAP=1
WIN_CLAP=0; has_clap_target "$WIN_BUILD" && WIN_CLAP=1
ARM_CLAP=0; has_clap_target "$ARM_BUILD" && ARM_CLAP=1

# Every option the tool's --help names must be in the man page the user reads.
man_lists_every_option() { # help text file, man output file
    local opt missing=0
    for opt in $(grep -o -- '--[a-z][a-z-]*' "$1" | sort -u); do
        grep -q -- "$opt" "$2" || { echo "  man page lacks $opt"; missing=1; }
    done
    return $missing
}
render_and_man() { # vorlen-render path, man arguments...
    local tool=$1; shift
    "$tool" --help > "$SCRATCH/help.txt" 2>&1 && grep -q -- '--model' "$SCRATCH/help.txt" || return 1
    MANPAGER=cat MANWIDTH=100 man "$@" vorlen-render > "$SCRATCH/man.txt" 2>&1 || { cat "$SCRATCH/man.txt"; return 1; }
    grep -q "Vorlen $VERSION" "$SCRATCH/man.txt" || { echo "  man page does not name version $VERSION"; return 1; }
    man_lists_every_option "$SCRATCH/help.txt" "$SCRATCH/man.txt"
}
vst3_module_loads() { # module path
    VORLEN_VST3_MODULE="$1" "$MODULE_TEST" --gtest_brief=1 > "$SCRATCH/vst3.txt" 2>&1 \
        || { cat "$SCRATCH/vst3.txt"; return 1; }
}
lv2_revision_is_version() { # bundle
    grep -q "doap:revision \"$VERSION\"" "$1"/*.ttl
}
# The factory presets the build wrote, one .vstpreset per row of the table.
PRESETS="$BUILD/presets/vst3"
PRESET_COUNT="$(/usr/bin/python3 "$ROOT/tools/presets.py" check "$ROOT/presets/factory.tsv" | wc -l)"
presets_installed() { # folder
    local n
    n="$(find "$1" -maxdepth 1 -name '*.vstpreset' | wc -l)"
    [[ "$n" -eq "$PRESET_COUNT" ]] || { echo "  $1 holds $n presets, the table $PRESET_COUNT"; return 1; }
    local f
    for f in "$PRESETS"/*.vstpreset; do
        cmp -s "$f" "$1/$(basename "$f")" || { echo "  $1/$(basename "$f") differs from the build's"; return 1; }
    done
    echo "  $1: $n presets"
}
standalone_starts() { # executable
    # Still running after a few seconds: it opened its window and did not crash.
    local rc=0
    timeout 4 "$1" >/dev/null 2>&1 || rc=$?
    [[ $rc -eq 124 ]] || { echo "  $1 exited with $rc"; return 1; }
}

# --- Bad input ------------------------------------------------------------------------
section "package.sh on bad input"
refuses() { # expected message, then environment assignments
    local expect=$1; shift
    local out rc=0
    out="$(env "$@" VORLEN_DIST="$SCRATCH/bad-dist" bash "$ROOT/scripts/package.sh" 2>&1)" || rc=$?
    [[ $rc -ne 0 ]] || { echo "  exit 0"; return 1; }
    grep -q -- "$expect" <<<"$out" || { echo "  message: $out"; return 1; }
    [[ ! -e "$SCRATCH/bad-dist" ]] || { echo "  wrote $SCRATCH/bad-dist anyway"; return 1; }
}
mkdir -p "$SCRATCH/nobuild"
check "no Linux build: says to run scripts/build.sh" \
    refuses "Build first: bash scripts/build.sh" VORLEN_LINUX_BUILD="$SCRATCH/nobuild"
check "no Windows build: says to run scripts/build-windows.sh" \
    refuses "Build first: bash scripts/build-windows.sh" VORLEN_WINDOWS_BUILD="$SCRATCH/nobuild"
check "no aarch64 build: says to run scripts/build-arm64.sh" \
    refuses "Build first: bash scripts/build-arm64.sh" VORLEN_ARM64_BUILD="$SCRATCH/nobuild"
for bad in "1.0" "1.0.0.0" "v1.0.0" "1.0.0-beta" "01.0.0" "1.256.0" "1. 0.0" ""; do
    printf '%s\n' "$bad" > "$SCRATCH/VERSION"
    check "version '$bad' stops package.sh" refuses "is not MAJOR.MINOR.PATCH" VORLEN_VERSION_FILE="$SCRATCH/VERSION"
    check "version '$bad' stops the CMake configure step" \
        bash -c '! cmake -DVORLEN_VERSION_FILE="$1" -P "$2" >/dev/null 2>&1' _ "$SCRATCH/VERSION" "$ROOT/cmake/Version.cmake"
done
if [[ $LINUX_CLAP -eq 0 ]]; then
    # The same build, as if it had the CLAP target but had not built its file.
    mkdir -p "$SCRATCH/clap-build"
    ln -s "$(realpath "$BUILD")"/{Vorlen_artefacts,tools,CMakeCache.txt} "$SCRATCH/clap-build/"
    echo 'build Vorlen_CLAP: phony' > "$SCRATCH/clap-build/build.ninja"
    check "a build with the CLAP target but no Vorlen.clap stops package.sh" \
        refuses "CLAP/Vorlen.clap is missing" VORLEN_LINUX_BUILD="$SCRATCH/clap-build"
fi
printf '9.9.9\n' > "$SCRATCH/VERSION"
check "a build of another version than VERSION: says to rebuild" \
    refuses "but VERSION says 9.9.9: rebuild" VORLEN_VERSION_FILE="$SCRATCH/VERSION"
check "the real VERSION passes the CMake check" \
    bash -c '[[ "$(cmake -DVORLEN_VERSION_FILE="$1" -P "$2" 2>&1)" == "$3" ]]' _ "$ROOT/VERSION" "$ROOT/cmake/Version.cmake" "$VERSION"

# --- Packaging ----------------------------------------------------------------------------
section "scripts/package.sh"
bash "$ROOT/scripts/package.sh"
DEB="$DIST/vorlen_${VERSION}_amd64.deb"
TARBALL="$DIST/Vorlen-${VERSION}-linux-x86_64.tar.gz"
SETUP="$DIST/Vorlen-${VERSION}-win64-setup.exe"
ZIP="$DIST/Vorlen-${VERSION}-win64.zip"
ARM_DEB="$DIST/vorlen_${VERSION}_arm64.deb"
ARM_TARBALL="$DIST/Vorlen-${VERSION}-linux-aarch64.tar.gz"
for f in "$DEB" "$TARBALL" "$ARM_DEB" "$ARM_TARBALL" "$SETUP" "$ZIP"; do
    [[ -f "$f" ]] || { echo "FAIL: package.sh did not write $f" >&2; exit 1; }
done
check "SHA256SUMS covers all six files and matches" \
    bash -c 'cd "$1" && [[ $(wc -l < SHA256SUMS) -eq 6 ]] && sha256sum --quiet -c SHA256SUMS' _ "$DIST"
check "deb control version is $VERSION" bash -c '[[ "$(dpkg-deb -f "$1" Version)" == "$2" ]]' _ "$DEB" "$VERSION"
check "deb dependencies computed (libc6 among them)" bash -c 'dpkg-deb -f "$1" Depends | grep -q "libc6 (>="' _ "$DEB"
lintian "$DEB" > "$SCRATCH/lintian.txt" 2>&1 || true
echo "lintian:"; sed 's/^/  /' "$SCRATCH/lintian.txt"
check "lintian reports no errors" bash -c '! grep -q "^E:" "$1"' _ "$SCRATCH/lintian.txt"
check "the zip holds the VST3 bundle" \
    bash -c 'unzip -l "$1" | grep -q " Vorlen.vst3/Contents/x86_64-win/Vorlen.vst3$"' _ "$ZIP"
check "the zip holds the $PRESET_COUNT factory presets in VST3 Presets/Mervo/Vorlen" \
    bash -c '[[ "$(unzip -Z1 "$1" | grep -c "^VST3 Presets/Mervo/Vorlen/[^/]*\.vstpreset$")" -eq "$2" ]]' _ "$ZIP" "$PRESET_COUNT"
echo "preset folders in the packages:"
dpkg-deb -c "$DEB" | awk '{print "  deb: " $6}' | grep -E 'presets/(Mervo/(Vorlen/)?)?$' || true
tar -tzf "$TARBALL" | grep -E 'presets/Mervo/Vorlen/$' | sed 's/^/  tarball: /' || true
unzip -Z1 "$ZIP" | grep -E '^VST3 Presets/Mervo/Vorlen/$' | sed 's/^/  zip: /' || true

# --- Debian package ---------------------------------------------------------------------------
section "apt-get install $(basename "$DEB")"
if dpkg-query -W -f='${Status}' vorlen 2>/dev/null | grep -q installed; then
    echo "FAIL: a vorlen package is already installed here; remove it first (apt-get purge vorlen)" >&2
    exit 1
fi
dpkg-query -W -f='${Package}\n' | sort > "$SCRATCH/packages.before"
dpkg-deb -c "$DEB" | awk '{print $6}' | sed 's|^\./|/|; s|/$||' | grep -v '^$' > "$SCRATCH/deb-paths"
while read -r p; do [[ -e "$p" ]] && echo "$p"; done < "$SCRATCH/deb-paths" > "$SCRATCH/deb-paths.before" || true
restore_apt() {
    # Removes the package and whatever installing it pulled in.
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq vorlen >/dev/null 2>&1 || true
    dpkg-query -W -f='${Package}\n' | sort > "$SCRATCH/packages.after"
    local extra
    extra="$(comm -13 "$SCRATCH/packages.before" "$SCRATCH/packages.after" | tr '\n' ' ')"
    [[ -z "${extra// /}" ]] || DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq $extra >/dev/null 2>&1 || true
}
cleanups+=(restore_apt)
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$DEB" > "$SCRATCH/apt.txt" 2>&1 \
    || { cat "$SCRATCH/apt.txt"; echo "FAIL: apt-get install" >&2; exit 1; }
system_install_checks() { # scratch home to run them in, what it holds
    local saved_home=$HOME
    export HOME=$1
    echo "(home: $2)"
    check "lv2ls lists the plug-in on the default LV2 path" bash -c 'env -u LV2_PATH lv2ls | grep -qx "$1"' _ "$URI"
    check "lv2info sees the bundle in /usr/lib/lv2 on the system folders" \
        bash -c 'LV2_PATH="$2" lv2info "$1" | grep -q "file:///usr/lib/lv2/Vorlen.lv2/"' _ "$URI" "$LV2_SYSTEM_PATH"
    check "lilv reads the installed bundle's ports and parameters" "$ROOT/tests/hosting/check-lv2.sh" /usr/lib/lv2/Vorlen.lv2 "$URI"
    check "LV2 data carries version $VERSION" lv2_revision_is_version /usr/lib/lv2/Vorlen.lv2
    check "VST3 module test loads /usr/lib/vst3" vst3_module_loads /usr/lib/vst3/Vorlen.vst3/Contents/x86_64-linux/Vorlen.so
    check "vorlen-render --help and man vorlen-render agree" render_and_man /usr/bin/vorlen-render
    check "man finds the page in /usr/share/man" bash -c '[[ "$(man -w vorlen-render)" == /usr/share/man/man1/vorlen-render.1.gz ]]'
    check "the Standalone /usr/bin/vorlen starts" standalone_starts /usr/bin/vorlen
    check "desktop entry and icon installed" test -f /usr/share/applications/vorlen.desktop -a -f /usr/share/icons/hicolor/256x256/apps/vorlen.png
    if [[ $LINUX_CLAP -eq 1 ]]; then
        check "CLAP plug-in in /usr/lib/clap" test -f /usr/lib/clap/Vorlen.clap
    fi
    check "factory presets in /usr/share/vst3/presets/Mervo/Vorlen" presets_installed /usr/share/vst3/presets/Mervo/Vorlen
    export HOME=$saved_home
}
system_install_checks "$SCRATCH/home-empty" "empty"
# As after the README's main command: the same user has the plug-ins in its own
# folders too. A system install must check out the same beside them.
USERHOME="$SCRATCH/home-installed"
mkdir -p "$USERHOME"
HOME="$USERHOME" bash "$ROOT/scripts/install.sh" "$BUILD" > "$SCRATCH/user-install.txt" 2>&1 \
    || { cat "$SCRATCH/user-install.txt"; fail "scripts/install.sh into a scratch home"; }
plugin_sums "$USERHOME" > "$SCRATCH/user-install.sums"
check "scripts/install.sh put the bundles in the scratch home" \
    test -f "$USERHOME/.lv2/Vorlen.lv2/manifest.ttl" -a -d "$USERHOME/.vst3/Vorlen.vst3"
system_install_checks "$USERHOME" "with scripts/install.sh's user install"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq vorlen > "$SCRATCH/apt.txt" 2>&1 || { cat "$SCRATCH/apt.txt"; fail "apt-get purge"; }
left="$(while read -r p; do [[ -e "$p" ]] && ! grep -qxF "$p" "$SCRATCH/deb-paths.before" && echo "$p"; done < "$SCRATCH/deb-paths" || true)"
check "apt-get purge leaves no file behind" test -z "$left"
[[ -z "$left" ]] || echo "$left" | sed 's/^/  left: /'
plugin_sums "$USERHOME" > "$SCRATCH/user-install.after"
check "install and purge leave the user's own bundles as they were" \
    diff "$SCRATCH/user-install.sums" "$SCRATCH/user-install.after"

# --- Tarball --------------------------------------------------------------------------------------
section "tarball install.sh / uninstall.sh"
FAKEHOME="$SCRATCH/home"
mkdir -p "$FAKEHOME" "$SCRATCH/unpacked"
tar -C "$SCRATCH/unpacked" -xzf "$TARBALL"
TOP="$SCRATCH/unpacked/Vorlen-${VERSION}-linux-x86_64"
HOME="$FAKEHOME" "$TOP/install.sh"
check "lilv finds the plug-in in ~/.lv2" bash -c 'LV2_PATH="$1/.lv2" lv2ls | grep -qx "$2"' _ "$FAKEHOME" "$URI"
check "lilv reads the bundle in ~/.lv2" "$ROOT/tests/hosting/check-lv2.sh" "$FAKEHOME/.lv2/Vorlen.lv2" "$URI"
check "VST3 module test loads ~/.vst3" vst3_module_loads "$FAKEHOME/.vst3/Vorlen.vst3/Contents/x86_64-linux/Vorlen.so"
check "vorlen-render --help and man page from ~/.local agree" \
    render_and_man "$FAKEHOME/.local/bin/vorlen-render" -M "$FAKEHOME/.local/share/man"
check "the Standalone in ~/.local/bin starts" standalone_starts "$FAKEHOME/.local/bin/vorlen"
if [[ $LINUX_CLAP -eq 1 ]]; then
    check "CLAP plug-in in ~/.clap" test -f "$FAKEHOME/.clap/Vorlen.clap"
fi
check "factory presets in ~/.vst3/presets/Mervo/Vorlen" presets_installed "$FAKEHOME/.vst3/presets/Mervo/Vorlen"
HOME="$FAKEHOME" "$TOP/uninstall.sh"
check "uninstall.sh leaves the home folder empty" bash -c '[[ -z "$(find "$1" -mindepth 1 | head -1)" ]] || { find "$1" -mindepth 1; false; }' _ "$FAKEHOME"

# --- arm64 package and aarch64 tarball ----------------------------------------------------------------
section "arm64 .deb in a scratch root, aarch64 tarball install.sh / uninstall.sh"
QEMU=(qemu-aarch64 -L /)
check "arm64 deb control: architecture arm64, version $VERSION" \
    bash -c '[[ "$(dpkg-deb -f "$1" Architecture) $(dpkg-deb -f "$1" Version)" == "arm64 $2" ]]' _ "$ARM_DEB" "$VERSION"
check "arm64 deb dependencies computed (libc6 among them)" bash -c 'dpkg-deb -f "$1" Depends | grep -q "libc6 (>="' _ "$ARM_DEB"
lintian "$ARM_DEB" > "$SCRATCH/lintian-arm64.txt" 2>&1 || true
echo "lintian (arm64):"; sed 's/^/  /' "$SCRATCH/lintian-arm64.txt"
check "lintian reports no errors for the arm64 deb" bash -c '! grep -q "^E:" "$1"' _ "$SCRATCH/lintian-arm64.txt"
# The same files as the amd64 package, the VST3 binary folder named for the architecture.
check "the arm64 deb holds the same files as the amd64 one" \
    bash -c 'diff <(dpkg-deb -c "$1" | "$3") <(dpkg-deb -c "$2" | "$3")' _ "$DEB" "$ARM_DEB" "$HERE/listing.sh"
check "the aarch64 tarball holds the same files as the x86-64 one" \
    bash -c 'diff <(tar -tvzf "$1" | "$3") <(tar -tvzf "$2" | "$3")' _ "$TARBALL" "$ARM_TARBALL" "$HERE/listing.sh"
ARM_ROOT="$SCRATCH/arm64-root"
dpkg-deb -x "$ARM_DEB" "$ARM_ROOT"
all_aarch64() { # folder: every ELF file in it is an aarch64 binary; prints them
    local f n=0 machine
    while read -r f; do
        machine="$(LC_ALL=C readelf -h "$f" | sed -n 's/^ *Machine: *//p')"
        echo "  ${f#"$1"/}: $machine"
        [[ "$machine" == AArch64 ]] || return 1
        n=$((n + 1))
    done < <(find "$1" -type f -exec sh -c 'head -c4 "$1" | grep -q "ELF"' _ {} \; -print | LC_ALL=C sort)
    [[ $n -eq $((4 + ARM_CLAP)) ]] || { echo "  $n binaries, expected $((4 + ARM_CLAP))"; return 1; }
}
check "every binary in the arm64 deb is aarch64" all_aarch64 "$ARM_ROOT"
check "the arm64 VST3 module sits in Contents/aarch64-linux" test -f "$ARM_ROOT/usr/lib/vst3/Vorlen.vst3/Contents/aarch64-linux/Vorlen.so"
check "the arm64 LV2 manifest names the bundle's binary" \
    bash -c 'b="$(sed -n "s/.*lv2:binary <\([^>/]*\)>.*/\1/p" "$1/manifest.ttl" | head -1)"; [[ -n "$b" ]] && test -f "$1/$b"' _ "$ARM_ROOT/usr/lib/lv2/Vorlen.lv2"
check "arm64 LV2 data carries version $VERSION" lv2_revision_is_version "$ARM_ROOT/usr/lib/lv2/Vorlen.lv2"
arm_vst3_module_loads() { # module path
    VORLEN_VST3_MODULE="$1" timeout 600 "${QEMU[@]}" "$ARM_MODULE_TEST" --gtest_brief=1 > "$SCRATCH/vst3-arm64.txt" 2>&1 \
        || { cat "$SCRATCH/vst3-arm64.txt"; return 1; }
}
check "the aarch64 VST3 module test loads the unpacked module under qemu" \
    arm_vst3_module_loads "$ARM_ROOT/usr/lib/vst3/Vorlen.vst3/Contents/aarch64-linux/Vorlen.so"
printf '#!/bin/sh\nexec %s "%s" "$@"\n' "${QEMU[*]}" "$ARM_ROOT/usr/bin/vorlen-render" > "$SCRATCH/vorlen-render-arm64"
chmod 755 "$SCRATCH/vorlen-render-arm64"
check "the unpacked aarch64 vorlen-render --help and its man page agree" \
    render_and_man "$SCRATCH/vorlen-render-arm64" -M "$ARM_ROOT/usr/share/man"
check "the arm64 deb's copyright, desktop entry and icon" \
    test -f "$ARM_ROOT/usr/share/doc/vorlen/copyright" -a -f "$ARM_ROOT/usr/share/applications/vorlen.desktop" \
         -a -f "$ARM_ROOT/usr/share/icons/hicolor/256x256/apps/vorlen.png"

ARM_HOME="$SCRATCH/arm64-home"
mkdir -p "$ARM_HOME" "$SCRATCH/arm64-unpacked"
tar -C "$SCRATCH/arm64-unpacked" -xzf "$ARM_TARBALL"
ARM_TOP="$SCRATCH/arm64-unpacked/Vorlen-${VERSION}-linux-aarch64"
check "the aarch64 tarball carries the same install scripts" \
    bash -c 'cmp "$1/install.sh" "$2/install.sh" && cmp "$1/uninstall.sh" "$2/uninstall.sh"' _ "$TOP" "$ARM_TOP"
HOME="$ARM_HOME" "$ARM_TOP/install.sh"
check "install.sh puts the aarch64 binaries in place" all_aarch64 "$ARM_HOME"
check "the aarch64 VST3 module test loads ~/.vst3 under qemu" \
    arm_vst3_module_loads "$ARM_HOME/.vst3/Vorlen.vst3/Contents/aarch64-linux/Vorlen.so"
check "the aarch64 LV2 bundle in ~/.lv2 is seen by lilv" bash -c 'LV2_PATH="$1/.lv2" lv2ls | grep -qx "$2"' _ "$ARM_HOME" "$URI"
HOME="$ARM_HOME" "$ARM_TOP/uninstall.sh"
check "uninstall.sh leaves the aarch64 home folder empty" bash -c '[[ -z "$(find "$1" -mindepth 1 | head -1)" ]] || { find "$1" -mindepth 1; false; }' _ "$ARM_HOME"

# --- Windows installer -------------------------------------------------------------------------------
section "Windows installer under Wine"
export WINEPREFIX="$SCRATCH/wine" WINEDEBUG=-all
# No menu entries or file associations in this machine's home, no Mono/Gecko prompts.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml="
cleanups+=('wineserver -k >/dev/null 2>&1')
wineboot -i >/dev/null 2>&1
wineserver -w
C="$WINEPREFIX/drive_c"
(cd "$C" && find . | sort) > "$SCRATCH/wine-files.before"
echo "$ wine $(basename "$SETUP") /S"
wine "$SETUP" /S
wineserver -w
VST3_DIR="$C/Program Files/Common Files/VST3/Vorlen.vst3"
APP_DIR="$C/Program Files/Vorlen"
LINK="$C/ProgramData/Microsoft/Windows/Start Menu/Programs/Vorlen.lnk"
echo "installed:"
(cd "$C" && comm -13 "$SCRATCH/wine-files.before" <(find . | sort) | sed 's/^\./  C:/')
UNINSTALL_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vorlen'
wine reg query "$UNINSTALL_KEY" > "$SCRATCH/reg.txt" 2>/dev/null || true
echo "registry:"; tr -d '\r' < "$SCRATCH/reg.txt" | sed '/^$/d; s/^/  /'
check "VST3 bundle in Common Files\\VST3" test -f "$VST3_DIR/Contents/x86_64-win/Vorlen.vst3"
check "Standalone and uninstaller in Program Files\\Vorlen" test -f "$APP_DIR/Vorlen.exe" -a -f "$APP_DIR/Uninstall.exe"
if [[ $WIN_CLAP -eq 1 ]]; then
    check "CLAP plug-in in Common Files\\CLAP" test -f "$C/Program Files/Common Files/CLAP/Vorlen.clap"
fi
check "factory presets in %PROGRAMDATA%\\VST3 Presets\\Mervo\\Vorlen" presets_installed "$C/ProgramData/VST3 Presets/Mervo/Vorlen"
check "Add/Remove Programs entry names version $VERSION and a silent uninstall" \
    bash -c 'tr -d "\r" < "$1" | grep -q "DisplayVersion *REG_SZ *$2\$" && grep -q "QuietUninstallString.*Uninstall.exe\" /S" "$1"' _ "$SCRATCH/reg.txt" "$VERSION"
link_points_to_standalone() {
    local target unix
    target="$(/usr/bin/python3 "$HERE/winfiles.py" lnk-target "$LINK")" || return 1
    echo "  Start menu: Vorlen.lnk -> $target"
    unix="$(winepath -u "$target" 2>/dev/null)"
    [[ "$(realpath "$unix")" == "$(realpath "$APP_DIR/Vorlen.exe")" ]]
}
check "the Start-menu entry points at the installed Standalone" link_points_to_standalone
versions_match() { # module
    local info
    info="$(/usr/bin/python3 "$HERE/winfiles.py" pe-version "$1")" || return 1
    echo "$info" | sed 's/^/  /'
    grep -qx "fixed-file $VERSION.0" <<<"$info" && grep -qx "fixed-product $VERSION.0" <<<"$info" \
        && grep -qx "FileVersion $VERSION" <<<"$info" && grep -qx "ProductVersion $VERSION" <<<"$info"
}
check "installed Standalone's resources carry version $VERSION" versions_match "$APP_DIR/Vorlen.exe"
check "installed VST3 module's resources carry version $VERSION" versions_match "$VST3_DIR/Contents/x86_64-win/Vorlen.vst3"
check "the installer's own resources carry version $VERSION" versions_match "$SETUP"
host_test_installed() {
    wine "$WIN_BUILD/tests/windows/VorlenVst3HostTest.exe" 'C:\Program Files\Common Files\VST3\Vorlen.vst3' \
        "$(winepath -w "$WIN_BUILD/reference-render.bin")" "$(winepath -w "$ROOT/Assets/icon.ico")" \
        > "$SCRATCH/host.txt" 2>&1 || { cat "$SCRATCH/host.txt"; return 1; }
    tail -1 "$SCRATCH/host.txt" | sed 's/^/  /'
}
check "the Wine VST3 host test loads the installed bundle" host_test_installed
echo "$ wine 'C:\\Program Files\\Vorlen\\Uninstall.exe' /S"
wine "$APP_DIR/Uninstall.exe" /S
wineserver -w
# An NSIS uninstaller runs from a copy of itself in the user's Temp folder
# (~nsuN.tmp\Un.exe), so that it can delete the original; that copy is the
# one thing allowed to remain, and only there.
after="$(cd "$C" && comm -13 "$SCRATCH/wine-files.before" <(find . | sort))"
temp_copy="$(grep -E '^\./users/[^/]+/Temp/~nsu[0-9A-Za-z]*\.tmp(/Un(_[A-Z])?\.exe)?$' <<<"$after" || true)"
left="$(grep -vxF -f <(printf '%s\n' "$temp_copy") <<<"$after" || true)"
[[ -z "$temp_copy" ]] || echo "$temp_copy" | sed 's/^\./  uninstaller temp copy: C:/'
check "silent uninstall leaves no file" test -z "$left"
[[ -z "$left" ]] || echo "$left" | sed 's/^\./  left: C:/'
check "silent uninstall leaves no uninstall entry" bash -c '! wine reg query "$1" >/dev/null 2>&1' _ "$UNINSTALL_KEY"
wineserver -w
check "no registry key or value of ours is left" bash -c '! grep -il vorlen "$1"/*.reg' _ "$WINEPREFIX"

section "done"
plugin_sums "$REAL_HOME" > "$SCRATCH/user-plugins.after"
check "the user's own plug-ins in $REAL_HOME are untouched" diff "$SCRATCH/user-plugins.before" "$SCRATCH/user-plugins.after"
if [[ $failures -gt 0 ]]; then
    echo "packages: $failures check(s) failed"
    exit 1
fi
echo "packages: all checks passed ($(cd "$DIST" && ls | tr '\n' ' '))"
