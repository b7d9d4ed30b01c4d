#!/bin/sh
# Installs the Debian packages that one command of the Makefile needs, and
# only the ones that are missing:
#   run      building and running the program (make run, make install)
#   package  that, and the Debian package (make package): dpkg-dev for
#            dpkg-shlibdeps and dpkg-buildflags
#   test     that, and the tests and benchmarks (make test, make bench);
#            e2fsprogs and util-linux make and mount the ext2 image of the
#            old-blocks test, lintian checks the package
#   fuzz  that, and clang with the sanitizer runtime of its version (make fuzz)
# apt-get update runs only when something must be installed; sudo is used
# when not running as root.
set -eu

run="cmake make g++ pkg-config libssl-dev libncurses-dev ncurses-term"
package="$run dpkg-dev"
test="$package libgtest-dev libvterm-dev openssl strace e2fsprogs util-linux lintian groff-base gnuplot-nox"
fuzz="$test clang"

case "${1:-test}" in
run) packages=$run ;;
package) packages=$package ;;
test) packages=$test ;;
fuzz) packages=$fuzz ;;
*)
    echo "usage: $0 run|package|test|fuzz" >&2
    exit 2
    ;;
esac

if [ "$(id -u)" -eq 0 ]; then
    sudo=""
else
    sudo="sudo"
fi
updated=""

install_missing() {
    missing=""
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing="$missing $p"
        fi
    done
    [ -z "$missing" ] && return 0
    echo "Installing:$missing"
    if [ -z "$updated" ]; then
        $sudo apt-get update
        updated=yes
    fi
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y $missing
}

# shellcheck disable=SC2086
install_missing $packages

if [ "${1:-test}" = fuzz ]; then
    # The sanitizer runtime must be the one of the clang that is installed,
    # whichever version that is.
    major=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)
    if [ -z "$major" ]; then
        echo "install-deps: cannot tell the version of clang" >&2
        exit 1
    fi
    install_missing "libclang-rt-$major-dev"
fi
