#!/bin/sh
# Builds the libFuzzer targets with clang under ASan/UBSan in build-fuzz/
# and runs each for FUZZ_SECONDS (default 60), seeded from the committed
# corpus fuzz/corpus/<target>/. New inputs go to build-fuzz/corpus/<target>/,
# crashes to build-fuzz/artifacts/. Exits non-zero when any target crashed;
# commit such an input to fuzz/corpus/<target>/ once the fault is fixed.
#   FUZZ_SECONDS=600 make fuzz        FUZZ_TARGETS="template config" make fuzz
set -eu

cd "$(dirname "$0")/.."
build=${FUZZ_BUILD:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLOK_FUZZ=ON -DQUILLOK_SANITIZE=ON -DQUILLOK_TESTS=OFF -DQUILLOK_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_all

targets=${FUZZ_TARGETS:-$(cd "$build/fuzz" && ls fuzz_* | sed 's/^fuzz_//')}
mkdir -p "$build/artifacts"
failed=""
for t in $targets; do
    mkdir -p "$build/corpus/$t"
    log="$build/fuzz_$t.log"
    echo "fuzz_$t: $seconds s (log: $log)"
    if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$t-" "$build/corpus/$t" "fuzz/corpus/$t" \
        >"$log" 2>&1; then
        grep -E 'DONE' "$log" | tail -1 || true
    else
        echo "fuzz_$t: FAILED; the input is in $build/artifacts/ (see $log)"
        grep -E 'ERROR|SUMMARY|Test unit written' "$log" | head -5 || true
        failed="$failed $t"
    fi
done
[ -z "$failed" ] || { echo "crashed:$failed"; exit 1; }
echo "no crashes"
