# What the Windows cross build takes from the Linux host instead of finding it for the target:
# the header-only JSON library, and GoogleTest built from its sources with the cross compiler.
# Included by the top-level CMakeLists.txt when cross-compiling.

# JSON: the host's headers, seen through a folder that holds only them (the whole of /usr/include
# would put the host's C library in front of the target's).
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/host-include")
file(CREATE_LINK /usr/include/nlohmann "${CMAKE_BINARY_DIR}/host-include/nlohmann" SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${CMAKE_BINARY_DIR}/host-include")

# GoogleTest from the sources of the Debian package googletest.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
# Standard output in binary mode in every test program: the test list that ctest reads then has
# no carriage returns.
target_sources(gtest_main INTERFACE "${CMAKE_SOURCE_DIR}/tests/binary_stdout_windows.cpp")

# The tests are listed when ctest runs, under Wine, rather than at build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
