#!/bin/sh
# Installs Vorlen from this folder.
#   ./install.sh            for this user: ~/.vst3 (presets in ~/.vst3/presets),
#                           ~/.lv2, ~/.clap, ~/.local
#   ./install.sh --system   for everyone (as root): /usr/local/lib/vst3,
#                           /usr/local/share/vst3/presets, /usr/local/lib/lv2,
#                           /usr/lib/clap, /usr/local
# ./uninstall.sh with the same option removes it again.
set -eu
here=$(cd "$(dirname "$0")" && pwd)

case "${1:-}" in
    "")
        vst3="$HOME/.vst3"; presets="$HOME/.vst3/presets"; lv2="$HOME/.lv2"; clap="$HOME/.clap"; prefix="$HOME/.local" ;;
    --system)
        vst3=/usr/local/lib/vst3; presets=/usr/local/share/vst3/presets; lv2=/usr/local/lib/lv2; clap=/usr/lib/clap
        prefix=/usr/local ;;
    *)
        echo "usage: $0 [--system]" >&2; exit 2 ;;
esac

# What was put in place, so uninstall.sh removes exactly that: files and
# bundles, then the folders this script had to create, deepest first.
record="$prefix/share/vorlen/installed"
if [ -f "$record" ]; then
    "$here/uninstall.sh" "$@" >/dev/null
fi
entries=""
make_dir() {
    [ -d "$1" ] && return 0
    make_dir "$(dirname "$1")"
    mkdir "$1"
    entries="d $1
$entries"
}
copy() { # file or bundle, destination folder
    make_dir "$2"
    rm -rf "$2/$(basename "$1")"
    cp -R "$1" "$2/"
    entries="p $2/$(basename "$1")
$entries"
    echo "installed $2/$(basename "$1")"
}

copy "$here/Vorlen.vst3" "$vst3"
# The factory presets: the folder <vendor>/<plug-in> VST3 hosts browse.
copy "$here/presets/Mervo/Vorlen" "$presets/Mervo"
copy "$here/Vorlen.lv2" "$lv2"
[ ! -e "$here/Vorlen.clap" ] || copy "$here/Vorlen.clap" "$clap"
copy "$here/bin/vorlen" "$prefix/bin"
copy "$here/bin/vorlen-render" "$prefix/bin"
copy "$here/share/man/man1/vorlen.1" "$prefix/share/man/man1"
copy "$here/share/man/man1/vorlen-render.1" "$prefix/share/man/man1"
copy "$here/share/applications/vorlen.desktop" "$prefix/share/applications"
for size in 48 256; do
    copy "$here/share/icons/hicolor/${size}x${size}/apps/vorlen.png" "$prefix/share/icons/hicolor/${size}x${size}/apps"
done
make_dir "$(dirname "$record")"
# Files first (newest first), then folders deepest first.
{ printf '%s' "$entries" | grep '^p '; printf '%s' "$entries" | grep '^d '; } > "$record"

case ":${PATH}:" in
    *":$prefix/bin:"*) ;;
    *) echo "note: $prefix/bin is not on PATH" ;;
esac
