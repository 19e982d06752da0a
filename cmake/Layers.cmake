# mendrake_layer(NAME FOLDER folder [LINKS layers...] [PRIVATE_LINKS libraries...])
#
# The library mendrake_NAME from the .cpp files of `folder`. Sources include project headers by
# their path from the repository root ("db/db_engine.h"); a layer's include path holds a view of
# its own folder only (a symbolic link in the build tree), and it sees the folders of the layers
# it links through theirs. So a file can include only its own layer and the layers below it.
function(mendrake_layer name)
    cmake_parse_arguments(L "" "FOLDER" "LINKS;PRIVATE_LINKS" ${ARGN})
    set(target mendrake_${name})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${L_FOLDER}/*.cpp)
    add_library(${target} STATIC ${sources})
    mendrake_include_view(${target} ${name} ${L_FOLDER})
    target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${target} PUBLIC ${L_LINKS} PRIVATE ${L_PRIVATE_LINKS})
endfunction()

# mendrake_include_view(TARGET NAME FOLDER)
#
# Gives TARGET (and whatever links it) the include path build/layers/NAME, which holds one
# symbolic link, FOLDER, to that folder of the source tree: the folder's headers are included as
# "FOLDER/x.h" and no other folder of the tree is seen through this path. The layers use it, and
# so do the front ends for their own folders.
function(mendrake_include_view target name folder)
    set(view ${CMAKE_BINARY_DIR}/layers/${name})
    get_filename_component(parent ${view}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT IS_SYMLINK ${view}/${folder})
        file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
    endif()
    target_include_directories(${target} PUBLIC ${view})
endfunction()
