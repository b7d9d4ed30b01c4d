#!/bin/sh
# The end-to-end and fault suites, and the command line's checks of sets
# (CheckSet: a FIFO among the names), under load (scripts/load.sh), while
# they run REPEAT times in a row: the end-to-end program split into SHARDS
# processes, the checks of sets in one more. Every burner and flusher is
# ended when the script ends, however it ends. Prints each process's count
# of green rounds; fails on any failure.
#
#   sh scripts/e2e-under-load.sh [BUILD_DIR [REPEAT [SHARDS [BURNERS]]]]   # build 20 4 nproc
set -eu

build=${1:-build}
repeat=${2:-20}
shards=${3:-4}
burners=${4:-$(nproc)}
exe=$build/bin/e2e_tests
cli=$build/bin/cli_tests
for program in "$exe" "$cli"; do
    if [ ! -x "$program" ]; then
        echo "e2e-under-load: no $program: build it first (make, or cmake --build $build)" >&2
        exit 2
    fi
done
. "$(dirname "$0")/load.sh"
start_load "$build" "$burners"
scratch=$load_scratch

start=$(date +%s)
runs=
logs=
s=0
while [ "$s" -lt "$shards" ]; do
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$s \
        "$exe" --gtest_repeat="$repeat" --gtest_brief=1 >"$scratch/shard$s.log" 2>&1 &
    runs="$runs $!"
    logs="$logs shard$s"
    s=$((s + 1))
done
"$cli" --gtest_filter='CheckSet.*' --gtest_repeat="$repeat" --gtest_brief=1 \
    >"$scratch/checkset.log" 2>&1 &
runs="$runs $!"
logs="$logs checkset"

status=0
set -- $logs
for pid in $runs; do
    log=$1
    shift
    wait "$pid" || status=1
    green=$(grep -c '^\[  PASSED  \]' "$scratch/$log.log" || true)
    echo "$log: $green of $repeat rounds green"
    if grep -q '^\[  FAILED  \]' "$scratch/$log.log"; then
        status=1
        grep -B30 '^\[  FAILED  \]' "$scratch/$log.log" | head -200
    fi
done
echo "$(uptime); $(($(date +%s) - start)) s"
exit "$status"
