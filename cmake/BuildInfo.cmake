# The build time (UTC; honours SOURCE_DATE_EPOCH) and the four-number version, compiled in.
string(TIMESTAMP MENDRAKE_BUILD_TIME_UTC "%Y-%m-%d %H:%M:%S" UTC)
string(TIMESTAMP MENDRAKE_BUILD_EPOCH "%s" UTC)
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_info.h.in ${CMAKE_BINARY_DIR}/generated/build_info.h @ONLY)
