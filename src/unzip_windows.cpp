// Unpacking on Windows, until its own backend is written: the libzip one is built on other systems
// only. Every archive fails with a plain error, so a build reports it and the rest of the program
// builds and runs on Windows.
#include "unzip.h"

namespace ostrin {

Result<void> unzip(const std::string&, const std::string&) { return fail("no zip backend on Windows yet"); }

} // namespace ostrin
