# The Windows-only tests, built by the cross build and run under Wine. Included from
# tests/CMakeLists.txt on Windows; the runner's tests live beside term's own in term/CMakeLists.txt.

# A small program the tests start: echoes its arguments, writes to the console, exits with a code.
add_executable(win_child win_child.cpp)
target_compile_options(win_child PRIVATE -municode)
target_link_options(win_child PRIVATE -municode)

ostrin_test(windows_test SOURCES windows_test.cpp LIBS ostrin ostrin_data)
target_compile_definitions(windows_test PRIVATE
  FAULT_HELPER="$<TARGET_FILE:fault_helper>" WIN_CHILD="$<TARGET_FILE:win_child>")
add_dependencies(windows_test fault_helper win_child)

# The window layer driven by posted messages, and the program itself (no display needed).
# The tests that open windows take turns: all share one Wine desktop, where a window that opens or
# closes in another test moves the focus, which one of them checks.
ostrin_test(window_win32_test SOURCES window_win32_test.cpp LIBS ostrin ostrin_data version oleacc oleaut32 ole32
  PROPERTIES RESOURCE_LOCK wineDesktop)
target_compile_definitions(window_win32_test PRIVATE LAUNCHER="$<TARGET_FILE:ostrin-launcher>")
add_dependencies(window_win32_test ostrin-launcher)

# The taskbar button against a recording double of the taskbar, and against the shell's own object.
ostrin_test(taskbar_windows_test SOURCES taskbar_windows_test.cpp LIBS ostrin ostrin_data user32 ole32
  PROPERTIES RESOURCE_LOCK wineDesktop)

# The program as screen readers read it through MSAA, from this other process: a test build whose
# port has choices to tick (fixtures/access).
ostrin_embed(ostrin_accessdata MANIFEST ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/access/launcher.json VERSION "v1.0.0")
ostrin_windows_program(ostrin-launcher-access ostrin_accessdata v1.0.0)
ostrin_test(access_msaa_test SOURCES access_msaa_test.cpp LIBS ostrin ostrin_data oleacc oleaut32 ole32
  PROPERTIES RESOURCE_LOCK wineDesktop)
target_compile_definitions(access_msaa_test PRIVATE LAUNCHER_ACCESS="$<TARGET_FILE:ostrin-launcher-access>")
add_dependencies(access_msaa_test ostrin-launcher-access)

# Text in any script on the Windows canvas: the fonts a face falls back to, chosen through a test's
# own mappings where Wine's system fallback has none (emoji), and colour glyphs.
ostrin_test(text_windows_test SOURCES text_windows_test.cpp LIBS ostrin ostrin_data)

# Desktop shortcuts made with the shell's link object, read back with it.
ostrin_test(shortcuts_windows_test SOURCES shortcuts_windows_test.cpp LIBS ostrin ostrin_data ole32 uuid)

# The program imports only system libraries: no runtime DLLs of the compiler to ship beside it.
add_test(NAME Program.ImportsOnlySystemLibraries COMMAND sh -c
  "x86_64-w64-mingw32-objdump -p \"$1\" | sed -n 's/^\\tDLL Name: //p' | tee /dev/stderr | grep -iE '^lib|gcc|stdc|pthread' && exit 1 || exit 0"
  sh $<TARGET_FILE:ostrin-launcher>)

# Every program built from main.cpp, the released one and the tests' builds of it, is hardened and
# carries the released program's icon, version and manifest (tests/windows_image.sh).
add_test(NAME Program.HardenedWithTheReleasedResources COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/windows_image.sh
  $<TARGET_FILE:ostrin-launcher-release> $<TARGET_FILE:ostrin-launcher> $<TARGET_FILE:ostrin-launcher-e2e>
  $<TARGET_FILE:ostrin-launcher-access> $<TARGET_FILE:ostrin-launcher-shots>)

# The program as the end-to-end tests under Wine run it (tests/e2e/wine_test.cpp, from the Linux
# build): a manifest whose Windows setup is the fixture port's tools/setup.cmd, the catalogue of the
# Linux end-to-end tests, and hosts on the tests' own server.
ostrin_embed(ostrin_wine_e2edata MANIFEST ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/e2e/launcher_windows.json
  CATALOG ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/e2e/catalog.json
  WEB "http://127.0.0.1:47827" API "http://127.0.0.1:47827/api" RAW "http://127.0.0.1:47827/raw"
  VERSION "v1.0.0" COMMIT "c0ffee")
ostrin_windows_program(ostrin-launcher-e2e ostrin_wine_e2edata v1.0.0)

# bench/fetch's Windows program (bench/README.md): fetch() or one of its phases, once, timed from
# inside. The Linux bench-fetch runs it under Wine with -wine against its own server, so its web
# host is that server's address (the port of bench-fetch in tests/CMakeLists.txt).
ostrin_embed(bench_fetch_windows_data WEB "http://127.0.0.1:47833")
add_executable(bench-fetch-windows ${CMAKE_SOURCE_DIR}/bench/fetch_windows.cpp ${CMAKE_SOURCE_DIR}/bench/fetch_steps.h)
target_link_libraries(bench-fetch-windows PRIVATE ostrin bench_fetch_windows_data)
set_target_properties(bench-fetch-windows PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# The Windows test kit's contents for packaging/package.sh (./dev package): every test program
# above and in term/, and the programs the tests start, one "test PATH" or "program PATH" a line.
get_property(kit_tests GLOBAL PROPERTY ostrin_test_programs)
list(TRANSFORM kit_tests REPLACE "^(.+)$" "test $<TARGET_FILE:\\1>")
set(kit_programs win_child fault_helper ostrin-launcher ostrin-launcher-shots ostrin-launcher-access)
list(TRANSFORM kit_programs REPLACE "^(.+)$" "program $<TARGET_FILE:\\1>")
list(APPEND kit_tests ${kit_programs})
list(JOIN kit_tests "\n" kit_lines)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/test-kit.txt CONTENT "${kit_lines}\n")
