#!/usr/bin/env bash
# A checkout that was moved or copied with its build folder: scripts/test and scripts/demo start
# such a build folder afresh instead of failing on CMake's "CMakeCache.txt directory is
# different". Usage: build_folder_test.sh SOURCE_DIR
set -uo pipefail
. "$1/scripts/lib/buildfolder.sh"

scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A cache as CMake writes it, naming its source and build folders.
fake_cache() {  # BUILD HOME CACHEFILE_DIR
    mkdir -p "$1"
    printf '# This is the CMakeCache file.\nCMAKE_CACHEFILE_DIR:INTERNAL=%s\nCMAKE_HOME_DIRECTORY:INTERNAL=%s\n' \
        "$3" "$2" >"$1/CMakeCache.txt"
}

mkdir -p "$scratch/old" "$scratch/new"
ln -s new "$scratch/new-link"

# case | the cache's source folder | the cache's build folder | foreign?
cases=(
    "made here|$scratch/new|$scratch/new/build|no"
    "made here, reached through a link|$scratch/new-link|$scratch/new-link/build|no"
    "copied: the old checkout is still there|$scratch/old|$scratch/old/build|yes"
    "moved: the old checkout is gone|$scratch/gone|$scratch/gone/build|yes"
    "source here, build folder elsewhere|$scratch/new|$scratch/old/build|yes"
    "no source folder named|||yes"
)
for c in "${cases[@]}"; do
    IFS='|' read -r name home cachedir expected <<<"$c"
    rm -rf "$scratch/new/build"
    fake_cache "$scratch/new/build" "$home" "$cachedir"
    if build_folder_is_foreign "$scratch/new/build" "$scratch/new"; then got=yes; else got=no; fi
    [ "$got" = "$expected" ] || fail "$name: foreign=$got, expected $expected"
    reset_foreign_build_folder "$scratch/new/build" "$scratch/new" 2>/dev/null
    if [ "$expected" = yes ]; then
        [ ! -e "$scratch/new/build" ] || fail "$name: the build folder was kept"
    else
        [ -f "$scratch/new/build/CMakeCache.txt" ] || fail "$name: the build folder was removed"
    fi
done

# A folder without a cache (not configured yet, or not a build folder) is left alone.
rm -rf "$scratch/new/build" && mkdir -p "$scratch/new/build" && : >"$scratch/new/build/keep"
reset_foreign_build_folder "$scratch/new/build" "$scratch/new"
[ -f "$scratch/new/build/keep" ] || fail "a folder without CMakeCache.txt was touched"

# The real thing: CMake refuses the copied build folder, and configures once it was reset.
if command -v cmake >/dev/null; then
    project="$scratch/project"
    mkdir -p "$project"
    printf 'cmake_minimum_required(VERSION 3.16)\nproject(moved NONE)\n' >"$project/CMakeLists.txt"
    cmake -S "$project" -B "$project/build" >/dev/null || fail "the first configure failed"
    cp -a "$project" "$scratch/copy"
    if cmake -S "$scratch/copy" -B "$scratch/copy/build" >/dev/null 2>&1; then
        echo "note: this CMake accepts a copied build folder"
    fi
    reset_foreign_build_folder "$scratch/copy/build" "$scratch/copy" 2>/dev/null
    cmake -S "$scratch/copy" -B "$scratch/copy/build" >/dev/null ||
        fail "the copied checkout did not configure after the reset"
    reset_foreign_build_folder "$scratch/copy/build" "$scratch/copy" 2>/dev/null
    [ -f "$scratch/copy/build/CMakeCache.txt" ] || fail "a freshly configured build folder was reset"
fi

[ "$failures" -eq 0 ] && echo "all build folder cases pass"
exit $((failures > 0))
