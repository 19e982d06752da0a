# Shared by scripts/test and scripts/demo: a build folder that CMake made for another source
# folder (the checkout was moved or copied, build/ and all) stops every later configure with
# "CMakeCache.txt directory ... is different"; such a folder is started afresh instead.

# build_folder_is_foreign BUILD SOURCE: true when BUILD holds a CMakeCache.txt made for another
# source folder or in another build folder. The same folder reached by another path (a link)
# is no stranger: CMake compares the folders themselves, so does this.
build_folder_is_foreign() {
    local build=$1 source=$2 cache=$1/CMakeCache.txt home cachedir
    [ -f "$cache" ] || return 1
    home=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache" | head -n 1)
    cachedir=$(sed -n 's/^CMAKE_CACHEFILE_DIR:INTERNAL=//p' "$cache" | head -n 1)
    [ -n "$home" ] && [ "$home" -ef "$source" ] || return 0
    [ -z "$cachedir" ] || [ "$cachedir" -ef "$build" ] || return 0
    return 1
}

# reset_foreign_build_folder BUILD SOURCE: removes BUILD when it was made for another folder.
reset_foreign_build_folder() {
    local build=$1 source=$2 home
    build_folder_is_foreign "$build" "$source" || return 0
    home=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt" | head -n 1)
    echo "${0##*/}: $build was made for ${home:-another source folder}; starting it afresh" >&2
    rm -rf -- "$build"
}
