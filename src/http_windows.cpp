// HTTP on Windows, until its own backend (WinHTTP) is written: the libcurl one is built on other
// systems only. Every request fails with a plain error, so a download reports it and the rest of
// the program builds and runs on Windows.
#include "http.h"

namespace ostrin {

Result<httpStatus> httpGet(const httpRequest&, const httpSink&) { return fail("no HTTP backend on Windows yet"); }

} // namespace ostrin
