#!/bin/sh
# `make bench`: runs the benchmark program of the build directory $1 (a
# release build; `make bench` passes build/) and prints its table. The work
# files (about 3 GiB at the default sizes) live in $1/bench-work/ and are
# removed afterwards; the table is also kept in $1/bench-table.md, and the
# throughput by thread count is drawn into $1/bench-threads.svg (gnuplot).
#   BENCH_MIB=256 BENCH_ROUNDS=5 BENCH_MEMORY_MIB=1024 BENCH_STARTUP_RUNS=15
#   BENCH_TARGET_MIB=1024: the file of the speed targets' rows
#   BENCH_ONLY=sets|targets: the rows of sets of files, or of the speed
#   targets, alone, in $1/bench-sets.md or $1/bench-targets.md
set -eu

cd "$(dirname "$0")/.."
build=${1:-build}
work=${BENCH_DIR:-$build/bench-work}
only=${BENCH_ONLY:-all}
table=$build/bench-table.md
[ "$only" = all ] || table=$build/bench-$only.md
plot=$build/bench-threads.dat

[ -x "$build/bench/quillok_bench" ] || { echo "bench: $build/bench/quillok_bench is not built" >&2; exit 1; }
command -v openssl >/dev/null || { echo "bench: openssl is not installed" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT INT TERM

"$build/bench/quillok_bench" --dir "$work" --program "$build/bin/quillok" \
    --help-file data/quillok.hlp --mib "${BENCH_MIB:-256}" --rounds "${BENCH_ROUNDS:-5}" \
    --memory-mib "${BENCH_MEMORY_MIB:-1024}" --startup-runs "${BENCH_STARTUP_RUNS:-15}" \
    --target-mib "${BENCH_TARGET_MIB:-1024}" \
    --plot "$plot" --only "$only" >"$table"
cat "$table"
[ "$only" = all ] || exit 0

if command -v gnuplot >/dev/null; then
    title="Transform throughput by threads: $(sed -n '1s/^# //;1s/;.*//p' "$plot")"
    gnuplot -e "data='$plot'; out='$build/bench-threads.svg'; title='$title'" bench/threads.gp
    echo "bench: throughput by threads drawn in $build/bench-threads.svg"
else
    echo "bench: gnuplot is not installed; no picture (scripts/install-deps.sh installs it)" >&2
fi
