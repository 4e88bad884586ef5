#!/bin/sh
# Regenerates the assets into a scratch folder and compares them byte for byte
# with the committed ones: the generator must be deterministic and the files current.
set -eu
cd "$(dirname "$0")/../.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
/usr/bin/python3 tools/assets/make_assets.py --out "$scratch" --sheet "$scratch/contact-sheet.png"
/usr/bin/python3 tools/assets/convert_font.py --out "$scratch"
status=0
for f in "$scratch"/*; do
    name=$(basename "$f")
    case "$name" in
        contact-sheet.png) committed=docs/contact-sheet.png ;;
        *) committed="Assets/$name" ;;
    esac
    if ! cmp -s "$f" "$committed"; then
        echo "differs: $committed"
        status=1
    fi
done
for f in Assets/*; do
    [ -e "$scratch/$(basename "$f")" ] || { echo "not generated: $f"; status=1; }
done
[ $status -eq 0 ] && echo "assets reproducible: $(ls "$scratch" | wc -l) files identical"
exit $status
