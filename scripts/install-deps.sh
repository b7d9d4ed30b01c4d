#!/bin/sh
# Installs the Debian packages that one command of the Makefile needs, and
# only the ones that are missing:
#   make     make itself, for ./run and ./test on a bare machine
#   run      building and running the program (make run, make install)
#   package  that, and the Debian package (make package): dpkg-dev for
#            dpkg-shlibdeps and dpkg-buildflags
#   test     that, and the tests, the lint and the benchmarks (make test,
#            make lint, make bench); e2fsprogs and mount make and mount the
#            ext2 image of the old-blocks test, lintian checks the package,
#            clang-format and cppcheck are the lint
#   fuzz     that, and clang with the sanitizer runtime of its version (make fuzz)
# apt-get update runs only when something must be installed; sudo is used
# when not running as root. Recommended packages are left out: the lists
# name all that is needed.
#   --check SET  installs nothing: lists what of SET is missing and fails
#                when anything is (plain `make` asks this way)
set -eu

make_only="make"
run="cmake make g++ pkg-config libssl-dev libncurses-dev ncurses-term"
package="$run dpkg-dev"
test="$package libgtest-dev libvterm-dev openssl strace e2fsprogs mount util-linux lintian groff-base gnuplot-nox clang-format cppcheck"
fuzz="$test clang"

check=""
if [ "${1:-}" = --check ]; then
    check=yes
    shift
fi
set_name=${1:-test}
case "$set_name" in
make) packages=$make_only ;;
run) packages=$run ;;
package) packages=$package ;;
test) packages=$test ;;
fuzz) packages=$fuzz ;;
*)
    echo "usage: $0 [--check] make|run|package|test|fuzz" >&2
    exit 2
    ;;
esac

missing_of() {
    missing=""
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing="$missing $p"
        fi
    done
}

if [ -n "$check" ]; then
    # shellcheck disable=SC2086
    missing_of $packages
    [ -z "$missing" ] && exit 0
    echo "Missing Debian packages:$missing; install them with: sh scripts/install-deps.sh $set_name" >&2
    exit 1
fi

if [ "$(id -u)" -eq 0 ]; then
    sudo=""
elif command -v sudo >/dev/null 2>&1; then
    sudo="sudo"
else
    sudo=""
fi
updated=""

install_missing() {
    missing_of "$@"
    [ -z "$missing" ] && return 0
    echo "Installing:$missing"
    if [ "$(id -u)" -ne 0 ] && [ -z "$sudo" ]; then
        echo "install-deps: sudo is missing: as root, run apt-get install$missing" >&2
        exit 1
    fi
    if [ -z "$updated" ]; then
        $sudo apt-get update
        updated=yes
    fi
    # sudo leaves DEBIAN_FRONTEND behind: env passes it on to apt-get.
    # shellcheck disable=SC2086
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
}

# shellcheck disable=SC2086
install_missing $packages

if [ "$set_name" = fuzz ]; then
    # The sanitizer runtime must be the one of the clang that is installed,
    # whichever version that is.
    major=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)
    if [ -z "$major" ]; then
        echo "install-deps: cannot tell the version of clang" >&2
        exit 1
    fi
    install_missing "libclang-rt-$major-dev"
fi
