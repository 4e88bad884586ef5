#!/usr/bin/env bash
# Asks lilv (the library LV2 hosts use) what it sees in the built bundle.
set -euo pipefail
bundle_dir=$(realpath "$1")
uri=$2

export LV2_PATH
LV2_PATH=$(dirname "$bundle_dir")
info=$(lv2info "$uri")

fail() { echo "FAIL: $*"; echo "$info"; exit 1; }

grep -q "^$uri\$" <<<"$info" || fail "plug-in URI not listed"
grep -q "Name: *Vorlen" <<<"$info" || fail "name"
grep -q "Author: *Mervo" <<<"$info" || fail "author"
# Stereo in, stereo out: two audio inputs and two audio outputs.
[ "$(grep -c 'lv2core#AudioPort' <<<"$info")" -eq 4 ] || fail "audio ports"
# A port's types come in no fixed order (it changes with the ontologies lilv
# has loaded), so they are read per port.
audio_inputs=$(awk '/^\tPort [0-9]+:/ { n += a && i; a = i = 0 }
                    /lv2core#AudioPort/ { a = 1 } /lv2core#InputPort/ { i = 1 }
                    END { print n + (a && i) }' <<<"$info")
[ "$audio_inputs" -eq 2 ] || fail "audio inputs"
# The seven parameters are control input ports, under their own symbols and names.
for p in on:ON model:MODEL color:COLOR spread:SPREAD depth:DEPTH speed:SPEED sync:SYNC; do
    grep -q "Symbol: *${p%%:*}\$" <<<"$info" || fail "control port ${p%%:*}"
    grep -q "Name: *${p##*:}\$" <<<"$info" || fail "control port name ${p##*:}"
done
# No feature a host must offer.
if grep -q "Required Features:" <<<"$info" && ! grep -A1 "Required Features:" <<<"$info" | grep -q "(none)"; then
    fail "required features"
fi
echo "lv2 bundle OK: $uri"
