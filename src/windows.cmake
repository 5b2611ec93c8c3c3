# The Windows program, ostrin-launcher.exe: the GUI subsystem (no console window), linked
# statically (only system DLLs), with its icon, manifest and version resource. Included from
# src/CMakeLists.txt when cross-compiling for Windows.
enable_language(RC)

# "v1.2.3" gives 1,2,3,0; a version without numbers ("dev") gives 0,0,0,0.
set(parts 0 0 0)
if(version MATCHES "^v?([0-9]+)(\\.([0-9]+))?(\\.([0-9]+))?")
  set(parts ${CMAKE_MATCH_1} 0${CMAKE_MATCH_3} 0${CMAKE_MATCH_5})
  list(TRANSFORM parts REPLACE "^0+([0-9])" "\\1")
endif()
list(JOIN parts "," FILE_VERSION_COMMAS)
list(JOIN parts "." FILE_VERSION_DOTS)
string(APPEND FILE_VERSION_COMMAS ",0")
string(APPEND FILE_VERSION_DOTS ".0")
string(REPLACE "\"" "" RC_VERSION "${version}")

# The icon is drawn by src/icon.cpp, through a tool built for and run on the build machine.
find_program(HOST_CXX NAMES g++ c++ REQUIRED)
set(ICON_FILE "${CMAKE_CURRENT_BINARY_DIR}/ostrin-launcher.ico")
add_custom_command(OUTPUT "${ICON_FILE}"
  COMMAND "${HOST_CXX}" -std=c++20 -O2 -I "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/icon.cpp"
          "${CMAKE_SOURCE_DIR}/tools/icon.cpp" -o "${CMAKE_CURRENT_BINARY_DIR}/icon-tool"
  COMMAND "${CMAKE_CURRENT_BINARY_DIR}/icon-tool" "${ICON_FILE}"
  DEPENDS icon.cpp icon.h "${CMAKE_SOURCE_DIR}/tools/icon.cpp"
  COMMENT "Drawing the program's icon")

set(MANIFEST_FILE "${CMAKE_CURRENT_BINARY_DIR}/ostrin-launcher.manifest")
configure_file("${CMAKE_SOURCE_DIR}/packaging/windows/ostrin-launcher.manifest.in" "${MANIFEST_FILE}" @ONLY)
configure_file("${CMAKE_SOURCE_DIR}/packaging/windows/ostrin-launcher.rc.in"
  "${CMAKE_CURRENT_BINARY_DIR}/ostrin-launcher.rc" @ONLY)
set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/ostrin-launcher.rc" PROPERTIES
  OBJECT_DEPENDS "${ICON_FILE};${MANIFEST_FILE}")

add_executable(ostrin-launcher WIN32 main.cpp "${CMAKE_CURRENT_BINARY_DIR}/ostrin-launcher.rc")
target_link_libraries(ostrin-launcher PRIVATE ostrin ostrin_data)
target_link_libraries(ostrin PRIVATE user32 gdi32) # the window layer
