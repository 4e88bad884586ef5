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
[ "$(grep -A1 'lv2core#AudioPort' <<<"$info" | grep -c 'InputPort')" -eq 2 ] || fail "audio inputs"
# The seven parameters travel as patch parameters, described in the bundle's data.
for p in ON MODEL COLOR SPREAD DEPTH SPEED SYNC; do
    grep -q "rdfs:label \"$p\"" "$bundle_dir/dsp.ttl" || fail "parameter $p"
done
echo "lv2 bundle OK: $uri"
