#!/bin/sh
# The whole suite of `make test` (the tests of its three builds, as it runs
# them: build/, build-asan/, build-tsan/ with label engine) ROUNDS times in
# a row under load (scripts/load.sh: BURNERS CPU burners, four flushing
# writers). The builds are made first (make test builds them); this runs
# their tests only. Every burner and flusher is ended when the script ends,
# however it ends. Prints each round's outcome and time; fails on any
# failure, after every round has run.
#
#   sh scripts/suite-under-load.sh [ROUNDS [BURNERS]]   # 5 nproc
#   BUILD, ASAN_BUILD, TSAN_BUILD, JOBS as in the Makefile
set -eu

rounds=${1:-5}
burners=${2:-$(nproc)}
build=${BUILD:-build}
asan=${ASAN_BUILD:-build-asan}
tsan=${TSAN_BUILD:-build-tsan}
jobs=${JOBS:-$(nproc)}
for dir in "$build" "$asan" "$tsan"; do
    if [ ! -f "$dir/CTestTestfile.cmake" ]; then
        echo "suite-under-load: no tests in $dir: build them first (make test)" >&2
        exit 2
    fi
done
. "$(dirname "$0")/load.sh"
start_load "$build" "$burners"
log=$load_scratch

# One build's tests as make test runs them; their log in $log/$1.log.
run_build() {
    name=$1
    shift
    (cd "$name" && "$@" ctest --output-on-failure -j "$jobs" $ctest_args) >"$log/$(basename "$name").log" 2>&1
}

start=$(date +%s)
failed=0
r=1
while [ "$r" -le "$rounds" ]; do
    began=$(date +%s)
    outcome=
    for dir in "$build" "$asan" "$tsan"; do
        ctest_args=
        case $dir in
        "$build") set -- env ;;
        "$asan") set -- env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ;;
        "$tsan")
            set -- env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
            ctest_args="-L engine"
            ;;
        esac
        name=$(basename "$dir")
        if run_build "$dir" "$@"; then
            tests=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log/$name.log")
            outcome="$outcome $name ${tests:-?} green;"
        else
            failed=$((failed + 1))
            outcome="$outcome $name FAILED;"
            echo "round $r, $name:"
            sed -n '/The following tests FAILED/,$p' "$log/$name.log"
            grep -B40 '\[  FAILED  \]' "$log/$name.log" | head -150
        fi
    done
    echo "round $r:$outcome $(($(date +%s) - began)) s; load $(cut -d' ' -f1-3 /proc/loadavg)"
    r=$((r + 1))
done
echo "$rounds rounds, $failed failed build runs; $(($(date +%s) - start)) s; $(uptime)"
[ "$failed" -eq 0 ]
