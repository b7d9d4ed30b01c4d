#!/bin/sh
# The layers depend one way: fails, naming the file, where a source includes
# a header of a layer above it, or where curses or OpenSSL is included
# outside the one place each belongs. The build checks the same by its
# include directories (each library sees only its own headers and those of
# what it links); this names the file at once, and catches a relative
# include that the compiler would find beside the file.
set -u
src="$1/src"
status=0

# forbid DIRS PATTERN WHAT: no file under DIRS includes PATTERN.
forbid() {
    dirs=$1 pattern=$2 what=$3
    for d in $dirs; do
        [ -d "$src/$d" ] || continue
        if found=$(grep -rlE "$pattern" "$src/$d"); then
            for f in $found; do
                echo "${f#"$1"/}: $what"
            done
            status=1
        fi
    done
}

forbid "core kit settings help crypt cli" '#include "shell/' "includes a header of the shell"
forbid "core kit" '#include "(crypt|settings|help|cli)/' "includes a header of a layer above the kit"
forbid "core" '#include "kit/' "includes a header of the kit"
for f in $(grep -rlE '#include "(kit/)?terminal/' "$src" --exclude-dir=terminal); do
    case "$f" in
    */src/shell/*) ;;
    *) echo "${f#"$1"/}: includes the kit's terminal side, which only the shell opens"; status=1 ;;
    esac
done
forbid "cli" '#include "(kit|settings|help)/' "the command line includes the screen's layers"
forbid "engine/des" '#include "(core|kit|crypt|settings|help|cli|shell)/' "the bitsliced DES includes a header of another library"

for f in $(grep -rlE '#include <(n?curses|term)\.h>' "$src"); do
    case "$f" in
    */src/kit/terminal/terminal_backend.cpp | */src/kit/terminal/terminal_draw.cpp) ;;
    *) echo "${f#"$1"/}: includes curses outside the terminal backend"; status=1 ;;
    esac
done
for f in $(grep -rl '#include <openssl/' "$src"); do
    case "$f" in
    */src/engine/transform.cpp | */src/engine/in_place_record.cpp) ;;
    *) echo "${f#"$1"/}: includes OpenSSL outside the transform and the record's digest"; status=1 ;;
    esac
done
forbid "engine" '#include "(kit|settings|help|crypt|cli|shell)/' "the byte engine and the in-place steps know no screen, no records and neither program"
for f in $(grep -rlE '#include <openssl/|std::thread' "$src/crypt" 2>/dev/null); do
    echo "${f#"$1"/}: the byte engine's work belongs in src/engine"
    status=1
done
exit $status
