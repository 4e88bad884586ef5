#!/usr/bin/env bash
# The factory bank in the built LV2 bundle, read by lilv alone on its path: the
# turtle parses without a complaint and lilv lists every preset of the table
# under the plug-in.
#   check-lv2-presets.sh BUNDLE URI PRESETS_SCRIPT TABLE
set -euo pipefail
bundle=$1 uri=$2 script=$3 table=$4

work="$(mktemp -d "${TMPDIR:-/tmp}/vorlen-lv2-presets.XXXXXX")"
trap 'rm -rf "$work"' EXIT

LV2_PATH="$(dirname "$(realpath "$bundle")")" lv2info "$uri" > "$work/info.txt" 2> "$work/errors.txt" || { cat "$work/errors.txt"; exit 1; }
if grep -qi "error\|warning" "$work/errors.txt"; then
    echo "lilv complains about the turtle:"; cat "$work/errors.txt"; exit 1
fi

# lv2info prints the presets' labels one a line, indented, after "Presets:".
sed -n '/Presets:/,/^\s*$/p' "$work/info.txt" | sed 's/^[[:space:]]*//; s/[[:space:]]*$//' > "$work/labels.txt"
missing=0 count=0
while IFS= read -r name; do
    count=$((count + 1))
    grep -qxF "$name" "$work/labels.txt" || { echo "lilv does not list the preset '$name'"; missing=1; }
done < <(/usr/bin/python3 "$script" check "$table" | cut -c1-24 | sed 's/ *$//')
[ "$count" -ge 16 ] || { echo "only $count presets in the table"; exit 1; }
[ "$missing" -eq 0 ] || { sed -n '/Presets:/,$p' "$work/info.txt"; exit 1; }
echo "lilv lists all $count factory presets"
