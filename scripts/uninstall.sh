#!/bin/sh
# Removes what the last `cmake --install` of a build put in place, as the
# build's install_manifest.txt lists it (paths under the prefix, without
# DESTDIR), under $DESTDIR when that is set; then the program's own
# directories (those named quillok) that are left empty. Nothing else is
# touched: shared directories such as bin or share/man/man1 stay.
#   DESTDIR=... sh scripts/uninstall.sh build/install_manifest.txt
set -eu

manifest=$1
if [ ! -f "$manifest" ]; then
    echo "uninstall: no $manifest: nothing was installed from this build" >&2
    exit 1
fi

dirs=""
# The manifest's last line has no line end.
while IFS= read -r f || [ -n "$f" ]; do
    [ -n "$f" ] || continue
    path="${DESTDIR:-}$f"
    # -L too: the link on PATH counts even where its target is gone.
    if [ -e "$path" ] || [ -L "$path" ]; then
        echo "Removing $path"
        rm -f -- "$path"
    fi
    d=$(dirname -- "$path")
    case "$d" in
    */quillok) dirs="$dirs$d
" ;;
    esac
done <"$manifest"

printf '%s' "$dirs" | sort -u | while IFS= read -r d; do
    if [ -d "$d" ]; then
        rmdir --ignore-fail-on-non-empty -- "$d"
    fi
done
