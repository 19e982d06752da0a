# Every outside library comes from Debian's packages (scripts/setup installs them).
find_package(Threads REQUIRED)
find_package(PostgreSQL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
find_package(Boost REQUIRED COMPONENTS stacktrace_backtrace)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
find_package(Qt6 QUIET COMPONENTS Widgets Test)

add_library(mendrake_deps INTERFACE)
target_link_libraries(mendrake_deps INTERFACE
    Threads::Threads PostgreSQL::PostgreSQL nlohmann_json::nlohmann_json PkgConfig::CRYPTOPP
    Boost::stacktrace_backtrace ${CMAKE_DL_LIBS})
target_compile_definitions(mendrake_deps INTERFACE BOOST_STACKTRACE_USE_BACKTRACE)
