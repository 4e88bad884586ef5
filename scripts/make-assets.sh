#!/bin/sh
# Regenerates every embedded picture, the module icon, the typeface and the review sheet.
set -eu
cd "$(dirname "$0")/.."
/usr/bin/python3 tools/assets/make_assets.py "$@"
/usr/bin/python3 tools/assets/convert_font.py
