#!/usr/bin/env bash
# Builds everything and runs every test: the Release suite (plug-in modules
# loaded as hosts load them included), the suite under AddressSanitizer +
# UndefinedBehaviorSanitizer, the threading stress test under ThreadSanitizer,
# where its script is present, the project built with Clang (the fuzz target,
# warnings as errors) with the fuzz corpus replayed, the Windows module under
# Wine, the aarch64 build under qemu, and the release packages installed and
# removed as users would (as root).
# VORLEN_TEST_STAGES picks stages (default: "release asan tsan clang windows arm64 packages").
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

stages=${VORLEN_TEST_STAGES:-release asan tsan clang windows arm64 packages}
jobs=$(nproc)

bash scripts/setup.sh

test_home=$(mktemp -d "${TMPDIR:-/tmp}/vorlen-test-home.XXXXXX")
xvfb_pid=
cleanup() {
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$test_home"
}
trap cleanup EXIT

# GUI tests need a display; start a virtual one when there is none. Here a GUI
# test without a display fails rather than skips (run by hand, it skips).
export VORLEN_REQUIRE_DISPLAY=1
if [ -z "${DISPLAY:-}" ]; then
    # The first display number no other server holds, so two runs on one
    # machine do not share (or kill) one display.
    n=97
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    export DISPLAY=":$n"
    Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    if [ ! -e "/tmp/.X11-unix/X$n" ]; then
        # No server: the GUI tests report the missing display as failures.
        echo "test: the virtual display did not start; GUI tests will fail" >&2
        unset DISPLAY
    fi
fi

stage() { printf '\n==== %s ====\n' "$*"; }

# Tests run in a scratch home with no plug-in search path from the caller: the
# user's own ~/.lv2, ~/.vst3, ~/.clap and ~/.config neither pass nor fail them.
# The builds keep the real home (its compiler cache).
run_ctest() {
    (cd "$1" && env -u LV2_PATH -u VST3_PATH -u CLAP_PATH -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME \
        HOME="$test_home" ctest --output-on-failure -j"$jobs" --timeout 600 "${@:2}")
}

for s in $stages; do
    case "$s" in
    release)
        stage "Release build and tests"
        cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
        cmake --build build -j"$jobs"
        run_ctest build
        ;;
    asan)
        stage "AddressSanitizer + UndefinedBehaviorSanitizer"
        cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
            -DVORLEN_SANITIZE=address,undefined -DVORLEN_PLUGIN_FORMATS=OFF -DVORLEN_BUILD_BENCHMARKS=OFF
        cmake --build build-asan -j"$jobs"
        ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
        LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0" \
        UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
            run_ctest build-asan
        ;;
    tsan)
        stage "ThreadSanitizer"
        cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
            -DVORLEN_SANITIZE=thread -DVORLEN_PLUGIN_FORMATS=OFF -DVORLEN_BUILD_BENCHMARKS=OFF -DVORLEN_BUILD_TOOLS=OFF
        cmake --build build-tsan -j"$jobs" --target VorlenStressTests VorlenRealtimeTests
        TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/sanitizers/tsan.supp" \
            run_ctest build-tsan -L 'stress|realtime'
        ;;
    clang)
        stage "Clang: fuzz target built (warnings as errors), corpus replayed"
        VORLEN_FUZZ_EXTRA_FLAGS="-Werror" bash scripts/build-fuzz.sh
        ;;
    windows)
        if [ -f scripts/build-windows.sh ]; then
            stage "Windows x64 VST3 under Wine"
            bash scripts/build-windows.sh
        fi
        ;;
    arm64)
        stage "aarch64 Linux build, tests under qemu"
        bash scripts/build-arm64.sh
        ;;
    packages)
        stage "Release packages: build, install, remove"
        # The packages are made from the Release, Windows and aarch64 builds;
        # each is built here when this stage runs on its own.
        cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
        cmake --build build -j"$jobs" --target Vorlen_VST3 Vorlen_LV2 Vorlen_CLAP Vorlen_Standalone vorlen-render VorlenVst3ModuleTests \
            VorlenVst3Presets
        if [ ! -f build-win/tests/windows/VorlenVst3HostTest.exe ] || [ ! -f build-win/reference-render.bin ]; then
            bash scripts/build-windows.sh
        else
            cmake --build build-win -j"$jobs"
        fi
        if [ ! -f build-arm64/tests/hosting/VorlenVst3ModuleTests ]; then
            bash scripts/build-arm64.sh
        else
            cmake --build build-arm64 -j"$jobs" --target Vorlen_VST3 Vorlen_LV2 Vorlen_CLAP Vorlen_Standalone vorlen-render VorlenVst3ModuleTests
        fi
        bash tests/packaging/run.sh
        ;;
    *)
        echo "test: unknown stage $s" >&2
        exit 2
        ;;
    esac
done

stage "all stages passed: $stages"
