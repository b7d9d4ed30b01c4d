#!/bin/sh
# The lint gate that make test runs, over the project's own C++ files:
# every .cpp and .h under src, tests, bench and fuzz (found anew each run,
# so that a file added anywhere there is linted too).
#   sh scripts/lint.sh BUILD [JOBS]  checks: each file as .clang-format lays
#                                    it out, and cppcheck's checks of faults
#                                    (its error, warning and portability
#                                    classes, not its style ones) over what
#                                    BUILD compiles (its compile_commands.json,
#                                    a build with the tests); fails on any find
#   sh scripts/lint.sh --format      lays out every file as .clang-format says,
#                                    in place (make format)
# What cppcheck is not to report is in scripts/cppcheck-suppressions, each
# entry with its reason; a single line may also carry its own
# `// cppcheck-suppress <id>` with the reason beside it.
set -eu
cd "$(dirname "$0")/.."

sources() {
    find src tests bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) "$@"
}

if [ "${1:-}" = --format ]; then
    sources -exec clang-format -i {} +
    exit 0
fi

if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD [JOBS] | --format" >&2
    exit 2
fi
build=$1
jobs=${2:-$(nproc)}
if [ ! -f "$build/compile_commands.json" ]; then
    echo "lint: $build/compile_commands.json is missing: configure $build first (make lint does)" >&2
    exit 2
fi

status=0
echo "lint: clang-format"
if ! sources -exec clang-format --dry-run --Werror {} +; then
    echo "lint: the files above are not laid out as .clang-format says: make format lays them out" >&2
    status=1
fi

echo "lint: cppcheck"
if ! cppcheck --project="$build/compile_commands.json" --quiet -j "$jobs" \
    --library=posix --library=openssl --library=googletest \
    --enable=warning,portability --inline-suppr \
    --suppressions-list=scripts/cppcheck-suppressions --error-exitcode=1 \
    --template='{file}:{line}: {severity}: {message} [{id}]'; then
    echo "lint: cppcheck found the faults above" >&2
    status=1
fi
exit $status
