#!/bin/sh
# The end-to-end and fault suites under load, as a busy shared machine gives
# it: a CPU burner on every core and four loops that write and flush 256 MiB
# each, while the suites run REPEAT times in a row, split into SHARDS
# processes. Every burner and flusher is ended when the script ends, however
# it ends. Prints each shard's count of green rounds; fails on any failure.
#
#   sh scripts/e2e-under-load.sh [BUILD_DIR [REPEAT [SHARDS]]]   # build 20 4
set -eu

build=${1:-build}
repeat=${2:-20}
shards=${3:-4}
exe=$build/bin/e2e_tests
if [ ! -x "$exe" ]; then
    echo "e2e-under-load: no $exe: build it first (make, or cmake --build $build)" >&2
    exit 2
fi
# Beside the build, not in a tmpfs /tmp, so that the flushes reach a disk.
scratch=$(mktemp -d "$build/load.XXXXXX")
load=

stop() {
    for pid in $load; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$scratch"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

cores=$(nproc)
i=0
while [ "$i" -lt "$cores" ]; do
    sh -c 'while :; do :; done' &
    load="$load $!"
    i=$((i + 1))
done
for n in 1 2 3 4; do
    # Each loop ends its dd with itself.
    sh -c 'trap "kill \$dd 2>/dev/null; exit 0" TERM
           while :; do
               dd if=/dev/zero of="$1" bs=1M count=256 conv=fsync 2>/dev/null & dd=$!
               wait $dd
           done' sh "$scratch/flush$n" &
    load="$load $!"
done
echo "load: $cores CPU burners, 4 flushing writers; $(uptime)"

start=$(date +%s)
runs=
s=0
while [ "$s" -lt "$shards" ]; do
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$s \
        "$exe" --gtest_repeat="$repeat" --gtest_brief=1 >"$scratch/shard$s.log" 2>&1 &
    runs="$runs $!"
    s=$((s + 1))
done
status=0
s=0
for pid in $runs; do
    wait "$pid" || status=1
    green=$(grep -c '^\[  PASSED  \]' "$scratch/shard$s.log" || true)
    echo "shard $s: $green of $repeat rounds green"
    if grep -q '^\[  FAILED  \]' "$scratch/shard$s.log"; then
        status=1
        grep -B30 '^\[  FAILED  \]' "$scratch/shard$s.log" | head -200
    fi
    s=$((s + 1))
done
echo "$(uptime); $(($(date +%s) - start)) s"
exit "$status"
