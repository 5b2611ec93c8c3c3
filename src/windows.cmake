# The Windows program, ostrin-launcher.exe: the GUI subsystem (no console window), linked
# statically (only system DLLs), with its icon, manifest and version resource. Included from
# src/CMakeLists.txt when cross-compiling for Windows.
enable_language(RC)

# The icon is drawn by src/icon.cpp, through a tool built for and run on the build machine.
find_program(HOST_CXX NAMES g++ c++ REQUIRED)
set(ICON_FILE "${CMAKE_CURRENT_BINARY_DIR}/ostrin-launcher.ico")
add_custom_command(OUTPUT "${ICON_FILE}"
  COMMAND "${HOST_CXX}" -std=c++20 -O2 -I "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/icon.cpp"
          "${CMAKE_SOURCE_DIR}/tools/icon.cpp" -lz -o "${CMAKE_CURRENT_BINARY_DIR}/icon-tool"
  COMMAND "${CMAKE_CURRENT_BINARY_DIR}/icon-tool" "${ICON_FILE}"
  DEPENDS icon.cpp icon.h "${CMAKE_SOURCE_DIR}/tools/icon.cpp"
  COMMENT "Drawing the program's icon")
add_custom_target(ostrin-icon DEPENDS "${ICON_FILE}")
set_property(GLOBAL PROPERTY ostrin_icon_file "${ICON_FILE}")

# A Windows program from main.cpp with the data library data (its manifest, hosts, version): the
# icon, the manifest and a version resource that says version. The released program and every
# test build of it (tests/windows.cmake) are made here, so that the tests run what players run.
function(ostrin_windows_program target data version)
  get_property(ICON_FILE GLOBAL PROPERTY ostrin_icon_file)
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
  set(MANIFEST_FILE "${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest")
  configure_file("${CMAKE_SOURCE_DIR}/packaging/windows/ostrin-launcher.manifest.in" "${MANIFEST_FILE}" @ONLY)
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
  configure_file("${CMAKE_SOURCE_DIR}/packaging/windows/ostrin-launcher.rc.in" "${rc}" @ONLY)
  set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${ICON_FILE};${MANIFEST_FILE}")
  add_executable(${target} WIN32 "${CMAKE_SOURCE_DIR}/src/main.cpp" "${rc}")
  target_link_libraries(${target} PRIVATE ostrin ${data})
  add_dependencies(${target} ostrin-icon)
  # no link time in the header, so that the same sources link to the same bytes
  target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp)
endfunction()

ostrin_windows_program(ostrin-launcher ostrin_data "${version}")
target_link_libraries(ostrin PRIVATE user32 gdi32) # the window layer
# desktop shortcuts made in the process: the shell link object and the desktop's known folder
target_sources(ostrin PRIVATE platform/shortcuts_windows.cpp)
target_link_libraries(ostrin PRIVATE ole32 shell32 uuid)

# The program as a release carries it (./dev package): its own version and commit, the rest shared.
ostrin_windows_program(ostrin-launcher-release ostrin_release_data "${releaseVersion}")
set_target_properties(ostrin-launcher-release PROPERTIES OUTPUT_NAME ostrin-launcher
  RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/release")
