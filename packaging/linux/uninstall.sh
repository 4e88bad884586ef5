#!/bin/sh
# Removes what install.sh put in place (give --system if it was installed so):
# the files and bundles it copied, then the folders it created, where they
# are empty again. Nothing else is touched.
set -eu

case "${1:-}" in
    "")       prefix="$HOME/.local" ;;
    --system) prefix=/usr/local ;;
    *)        echo "usage: $0 [--system]" >&2; exit 2 ;;
esac

record="$prefix/share/vorlen/installed"
if [ ! -f "$record" ]; then
    echo "uninstall: nothing to remove ($record not found)" >&2
    exit 1
fi

# The record lists files and bundles first, then folders deepest first.
entries=$(cat "$record")
rm -f "$record"
printf '%s\n' "$entries" | while IFS= read -r line; do
    path=${line#? }
    case "$line" in
        "p "*) rm -rf "$path"; echo "removed $path" ;;
        "d "*) rmdir "$path" 2>/dev/null || true ;;
    esac
done
