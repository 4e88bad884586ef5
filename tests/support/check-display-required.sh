#!/usr/bin/env bash
# GUI tests run without a display: failed where the display is required (the
# project's test script sets VORLEN_REQUIRE_DISPLAY), skipped for a developer
# running a test binary by hand.
#   check-display-required.sh TEST_BINARY GTEST_FILTER COUNT
set -uo pipefail
binary=$1 filter=$2 count=$3

fail() { echo "FAIL: $*"; echo "$out"; exit 1; }

out=$(env -u DISPLAY VORLEN_REQUIRE_DISPLAY=1 "$binary" --gtest_filter="$filter" 2>&1)
status=$?
[ "$status" -ne 0 ] || fail "the GUI tests passed without a display, though one was required"
grep -q "^\[  FAILED  \] $count tests\?," <<<"$out" || fail "expected $count failed GUI tests"
grep -q "DISPLAY is unset and VORLEN_REQUIRE_DISPLAY is set" <<<"$out" || fail "no message naming the missing display"

out=$(env -u DISPLAY -u VORLEN_REQUIRE_DISPLAY "$binary" --gtest_filter="$filter" 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "run by hand without a display, the GUI tests should be skipped, not failed"
grep -q "^\[  SKIPPED \] $count tests\?," <<<"$out" || fail "expected $count skipped GUI tests"
echo "display required: $count GUI tests fail without one; by hand they are skipped"
