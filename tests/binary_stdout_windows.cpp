// Compiled into every test program on Windows: standard output in binary mode from before main, so
// a line ends in a line feed alone and ctest's reading of the test list under Wine stays exact.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

namespace {
const int binaryStdout = _setmode(_fileno(stdout), _O_BINARY);
} // namespace
