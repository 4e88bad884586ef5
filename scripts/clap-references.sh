#!/usr/bin/env bash
# The x86-64 references a cross build's tests compare with: the CLAP host's
# inputs and this machine's vorlen-render renders of them, written to OUT.
# Builds the x86-64 targets it needs (and any more named) in LINUX_BUILD.
#   scripts/clap-references.sh LINUX_BUILD OUT [TARGET...]    environment: VORLEN_JOBS (2)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
LINUX_BUILD="$1"
OUT="$2"
shift 2

if [[ ! -f "$LINUX_BUILD/CMakeCache.txt" ]]; then
    cmake -S "$ROOT" -B "$LINUX_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$LINUX_BUILD" -j"${VORLEN_JOBS:-2}" --target VorlenClapHost vorlen-render "$@"
mkdir -p "$OUT"
"$LINUX_BUILD/tests/clap/VorlenClapHost" --references "$OUT" --render "$LINUX_BUILD/tools/vorlen-render"
