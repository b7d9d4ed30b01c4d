#!/bin/sh
# make install: the program's build installed under $DESTDIR$PREFIX.
# Whoever owns the tree builds it; root in a tree of another user (sudo make
# install in a user's checkout) builds nothing there, so that no file of
# the build becomes root's: it installs the build that is there, or stops
# and says to build as the owner first, and hands the install manifest
# (which make uninstall reads) back to the owner.
#   MAKE=make DESTDIR=... sh scripts/install.sh BUILD PREFIX
set -eu

build=$1
prefix=$2
owner=$(stat -c %u .)

if [ "$(id -u)" -ne 0 ] || [ "$owner" -eq 0 ]; then
    "${MAKE:-make}" --no-print-directory program
    exec cmake --install "$build" --prefix "$prefix"
fi

name=$(stat -c %U .)
if [ ! -f "$build/cmake_install.cmake" ] || [ ! -x "$build/bin/quillok" ]; then
    echo "make install: no build in $build; this tree is $name's: run make as $name first, then make install again" >&2
    exit 1
fi
manifest=$build/install_manifest.txt
give_back() {
    if [ -e "$manifest" ]; then chown "$owner:$(stat -c %g .)" "$manifest"; fi
}
trap give_back EXIT
cmake --install "$build" --prefix "$prefix"
