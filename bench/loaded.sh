#!/bin/sh
# The engine on a busy machine: ECB encryption of one file in memory with 8
# threads against all the cores' threads, while a CPU burner runs on every
# core. Each burner ends by itself after BURN_SECONDS and is also ended
# here, by its process id; so a loaded run stays short on a shared machine.
#   sh bench/loaded.sh [build]   (LOADED_MIB=256 LOADED_ROUNDS=3 BURN_SECONDS=60
#                                  BURNERS=<cores>)
set -eu

build=${1:-build}
program=$build/bin/quillok
mib=${LOADED_MIB:-256}
rounds=${LOADED_ROUNDS:-3}
burn=${BURN_SECONDS:-60}
cores=$(nproc)
burners_wanted=${BURNERS:-$cores}
[ -x "$program" ] || { echo "loaded: $program is not built" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/dev/shm}/quillok-loaded.XXXXXX")
burners=""
cleanup() {
    for pid in $burners; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

head -c "$((mib << 20))" /dev/urandom >"$work/in"

# MB/s of one run with $1 threads.
rate() {
    start=$(date +%s.%N)
    "$program" -e -b -k loaded --threads "$1" "$work/in" "$work/out"
    end=$(date +%s.%N)
    echo "$start $end" | awk -v mib="$mib" '{ printf "%.0f", mib * 1.048576 / ($2 - $1) }'
}

i=0
while [ "$i" -lt "$burners_wanted" ]; do
    timeout "$burn" sh -c 'while :; do :; done' &
    burners="$burners $!"
    i=$((i + 1))
done

echo "threads 8 against $cores, $burners_wanted burners, ${mib} MiB ECB encryption, MB/s"
r=0
while [ "$r" -lt "$rounds" ]; do
    eight=$(rate 8)
    all=$(rate "$cores")
    echo "round $((r + 1)): 8 threads $eight, $cores threads $all (load $(cut -d' ' -f1 /proc/loadavg))"
    r=$((r + 1))
done
