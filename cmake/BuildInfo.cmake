# The four-number version, compiled in. The build time is the link time of each program: see
# mendrake_stamp_link_time below.
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_info.h.in ${CMAKE_BINARY_DIR}/generated/build_info.h @ONLY)

# Stamps the moment `target` is linked (UTC seconds; SOURCE_DATE_EPOCH honoured) into it: the
# stamp is written and compiled in a pre-link step, so it runs exactly when the program is linked
# again, and an unchanged program keeps its stamp.
function(mendrake_stamp_link_time target)
    set(src ${CMAKE_CURRENT_BINARY_DIR}/${target}_link_stamp.c)
    set(obj ${CMAKE_CURRENT_BINARY_DIR}/${target}_link_stamp.o)
    add_custom_command(TARGET ${target} PRE_LINK
        COMMAND ${CMAKE_COMMAND} -DOUT=${src} -P ${CMAKE_SOURCE_DIR}/cmake/LinkStamp.cmake
        COMMAND ${CMAKE_C_COMPILER} -c ${src} -o ${obj}
        VERBATIM)
    target_link_options(${target} PRIVATE ${obj})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/LinkStamp.cmake)
endfunction()
