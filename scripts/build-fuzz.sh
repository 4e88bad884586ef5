#!/usr/bin/env bash
# Builds the libFuzzer target for the state restore with Debian's clang,
# AddressSanitizer and UndefinedBehaviorSanitizer over all code, the
# framework's included, into build-fuzz/ (beside build-asan/ and build-tsan/).
# Run a campaign with, for example:
#   build-fuzz/tests/fuzz/VorlenStateFuzzer -dict=tests/fuzz/state.dict -max_len=4096 -timeout=1 \
#       -rss_limit_mb=1024 fuzz-work tests/fuzz/corpus
# and copy what it finds (crash-*, timeout-*, oom-*) into tests/fuzz/corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

cc=${VORLEN_FUZZ_CC:-clang-14}
cxx=${VORLEN_FUZZ_CXX:-clang++-14}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"
# CI adds -Werror here: the framework builds without warnings and its headers
# are system headers, so only the project's own code can fail on a warning.
flags="$flags ${VORLEN_FUZZ_EXTRA_FLAGS:-}"

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DVORLEN_FUZZ=ON -DVORLEN_PLUGIN_FORMATS=OFF -DVORLEN_BUILD_BENCHMARKS=OFF -DVORLEN_BUILD_TOOLS=OFF
cmake --build build-fuzz -j"${VORLEN_FUZZ_JOBS:-$(nproc)}" --target VorlenStateFuzzer VorlenStateReplay

# The regression corpus, replayed by the fuzzer binary itself.
ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    build-fuzz/tests/fuzz/VorlenStateFuzzer -runs=0 -timeout=1 -rss_limit_mb=1024 tests/fuzz/corpus
