# Sourced by the scripts that run tests under load: the load of a busy
# shared machine, a CPU burner on each of BURNERS cores and four loops that
# write and flush 256 MiB each in a scratch directory beside the build (not
# in a tmpfs /tmp, so that the flushes reach a disk). Every burner and
# flusher ends when the sourcing script ends, however it ends: normally, on
# a failure (set -e) or on INT or TERM.
#
#   . scripts/load.sh; start_load DIR [BURNERS]    # BURNERS: nproc
#   ... ; $load_scratch is the scratch directory, removed at the end

load_pids=
load_scratch=

stop_load() {
    for pid in $load_pids; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in $load_pids; do
        wait "$pid" 2>/dev/null || true
    done
    load_pids=
    if [ -n "$load_scratch" ]; then rm -rf "$load_scratch"; fi
    load_scratch=
}

start_load() {
    load_scratch=$(mktemp -d "$1/load.XXXXXX")
    trap stop_load EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    burners=${2:-$(nproc)}
    i=0
    while [ "$i" -lt "$burners" ]; do
        sh -c 'while :; do :; done' &
        load_pids="$load_pids $!"
        i=$((i + 1))
    done
    for n in 1 2 3 4; do
        # Each loop ends its dd with itself.
        sh -c 'trap "kill \$dd 2>/dev/null; exit 0" TERM
               while :; do
                   dd if=/dev/zero of="$1" bs=1M count=256 conv=fsync 2>/dev/null & dd=$!
                   wait $dd
               done' sh "$load_scratch/flush$n" &
        load_pids="$load_pids $!"
    done
    echo "load: $burners CPU burners, 4 flushing writers; $(uptime)"
}
