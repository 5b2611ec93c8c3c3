// Opening things with the system's default handler.
#pragma once
#include <string>

namespace ostrin {

// Hands one of the program's own paths (a folder, a log file) to the system's default handler on a
// background task and returns at once; the outcome is not reported.
void open(const std::string& path);

// The same for a web address that came from outside the program (a manifest, a release): it is
// opened only when it begins with "https://", so that no other scheme or a local program can ride
// in on it. Returns whether it was handed over.
bool openWeb(const std::string& address);

} // namespace ostrin
