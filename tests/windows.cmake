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
