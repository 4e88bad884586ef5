#!/usr/bin/env bash
# Installs what the aarch64 (64-bit ARM Linux) cross build needs: Debian's
# cross compiler, the arm64 development packages the framework's Linux modules,
# lilv and the tests link, qemu to run the results, and Debian's arm64 lv2apply
# unpacked beside the build (its package cannot sit next to the amd64 one).
# Safe to run again: only what is missing is installed. apt's plan is checked
# first: nothing of the build machine's own architecture may be removed or
# downgraded. Needs root for dpkg and apt-get.
set -euo pipefail

TRIPLE=aarch64-linux-gnu
CACHE="${VORLEN_ARM64_CACHE:-/var/cache/vorlen-arm64}"

HOST_PACKAGES=(g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user
               cmake ninja-build ccache pkg-config juce-modules-source juce-tools
               lilv-utils dpkg-dev lintian file xvfb xauth)
ARM64_PACKAGES=(libc6 libasound2-dev libfreetype-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev
                libxcursor-dev libgl-dev libjpeg-dev libpng-dev zlib1g-dev
                liblilv-dev lv2-dev libgtest-dev libgmock-dev
                libsndfile1)  # the unpacked arm64 lv2apply's own library

fail() { echo "setup-arm64: $*" >&2; exit 1; }
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"; }
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

missing=()
for p in "${HOST_PACKAGES[@]}"; do installed "$p" || missing+=("$p"); done
for p in "${ARM64_PACKAGES[@]}"; do installed "$p:arm64" || missing+=("$p:arm64"); done

if ((${#missing[@]})); then
    [[ $(id -u) == 0 ]] || fail "missing packages: ${missing[*]}; run this script as root"
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
        dpkg --add-architecture arm64
    fi
    apt_get update -q
    # The arm64 libraries share versions with their amd64 twins: apt may upgrade
    # those, but a plan that removes or downgrades anything is refused.
    plan="$(apt_get install -s --no-install-recommends "${missing[@]}" 2>&1)" \
        || fail "apt cannot install ${missing[*]}: $(tail -1 <<<"$plan")"
    if grep -q '^Remv ' <<<"$plan"; then
        fail "installing ${missing[*]} would remove: $(sed -n 's/^Remv \([^ ]*\).*/\1/p' <<<"$plan" | tr '\n' ' ')"
    fi
    downgrades="$(sed -n 's/^Inst \([^ ]*\) \[\([^]]*\)\] (\([^ ]*\) .*/\1 \2 \3/p' <<<"$plan" |
        while read -r name old new; do
            dpkg --compare-versions "$new" lt "$old" && echo "$name"
        done || true)"
    [[ -z "$downgrades" ]] || fail "installing ${missing[*]} would downgrade: $downgrades"
    apt_get install -y -q --no-install-recommends "${missing[@]}"
fi

# Debian's lv2apply for arm64, unpacked rather than installed.
LV2APPLY="$CACHE/lilv-utils/usr/bin/lv2apply"
if [[ ! -x "$LV2APPLY" ]]; then
    mkdir -p "$CACHE"
    (cd "$CACHE" && rm -f lilv-utils_*_arm64.deb && apt-get download -q lilv-utils:arm64) \
        || fail "cannot download lilv-utils:arm64"
    rm -rf "$CACHE/lilv-utils"
    dpkg-deb -x "$CACHE"/lilv-utils_*_arm64.deb "$CACHE/lilv-utils"
fi

command -v "$TRIPLE-g++" >/dev/null || fail "missing $TRIPLE-g++ (package g++-aarch64-linux-gnu)"
command -v qemu-aarch64 >/dev/null || fail "missing qemu-aarch64 (package qemu-user)"
[[ -e /usr/lib/$TRIPLE/libfreetype.so ]] || fail "missing the arm64 libraries (package libfreetype-dev:arm64)"
echo "setup-arm64: cross compiler, arm64 libraries, qemu and arm64 lv2apply ($LV2APPLY) present"
