#!/bin/sh
# Installs the Debian packages that building and testing need, and only the
# ones that are missing. apt-get update runs only when something must be
# installed; sudo is used when not running as root.
set -eu

packages="cmake make g++ pkg-config libssl-dev openssl libncurses-dev libgtest-dev libvterm-dev clang libclang-rt-14-dev ncurses-term strace"

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    sudo=""
else
    sudo="sudo"
fi

echo "Installing:$missing"
$sudo apt-get update
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y $missing
