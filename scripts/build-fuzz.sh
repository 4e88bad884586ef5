#!/usr/bin/env bash
# Builds the libFuzzer targets (every door a host or a file opens: the state
# restore, each format's state and event input, the transport) with Debian's
# clang, AddressSanitizer and UndefinedBehaviorSanitizer over all code, the
# framework's included, into build-fuzz/ (beside build-asan/ and build-tsan/),
# and replays each target's regression corpus.
#
# With --campaign N, each target then runs N executions more from its corpus
# (new inputs go to fuzz-work/NAME, findings to fuzz-work/findings/NAME); copy
# what it finds (crash-*, timeout-*, oom-*) into the target's corpus folder.
# --only NAME limits either run to the targets whose binary name contains NAME.
# An input counts as hung after VORLEN_FUZZ_TIMEOUT seconds (default 10: the
# renders run under the sanitizers on a shared machine, and a second was too
# little under load).
set -euo pipefail
cd "$(dirname "$0")/.."

campaign=0
only=
while [ $# -gt 0 ]; do
    case "$1" in
    --campaign) campaign=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    *) echo "build-fuzz: unknown argument $1" >&2; exit 2 ;;
    esac
done

cc=${VORLEN_FUZZ_CC:-clang-14}
cxx=${VORLEN_FUZZ_CXX:-clang++-14}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"
# CI adds -Werror here: the framework builds without warnings and its headers
# are system headers, so only the project's own code can fail on a warning.
flags="$flags ${VORLEN_FUZZ_EXTRA_FLAGS:-}"

# The format modules are built too (only those a target loads), so the VST3,
# LV2 and CLAP doors are fuzzed through the code a host loads.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DVORLEN_FUZZ=ON -DVORLEN_PLUGIN_FORMATS=ON -DVORLEN_BUILD_BENCHMARKS=OFF -DVORLEN_BUILD_TOOLS=OFF
cmake --build build-fuzz -j"${VORLEN_FUZZ_JOBS:-$(nproc)}" --target VorlenFuzzers

timeout=${VORLEN_FUZZ_TIMEOUT:-10}
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
count=0
while IFS=$'\t' read -r fuzzer corpus options; do
    [ -n "$fuzzer" ] || continue
    name=$(basename "$fuzzer")
    case "$name" in *"$only"*) ;; *) continue ;; esac
    count=$((count + 1))
    # shellcheck disable=SC2086 # the options are separate words
    if [ "$campaign" -gt 0 ]; then
        mkdir -p "fuzz-work/$name" "fuzz-work/findings/$name"
        echo "build-fuzz: $name, $campaign executions"
        "$fuzzer" $options -runs="$campaign" -timeout="$timeout" -rss_limit_mb=1024 -print_final_stats=1 \
            -artifact_prefix="fuzz-work/findings/$name/" "fuzz-work/$name" "$corpus"
    else
        # The regression corpus, replayed by the fuzzer binary itself.
        echo "build-fuzz: replaying $corpus with $name"
        "$fuzzer" $options -runs=0 -timeout="$timeout" -rss_limit_mb=1024 "$corpus"
    fi
done < build-fuzz/fuzzers.txt

if [ "$count" -eq 0 ]; then
    echo "build-fuzz: no fuzz target ran" >&2
    exit 1
fi
