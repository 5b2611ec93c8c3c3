// Opening things with the system's default handler.
#pragma once
#include <string>

namespace ostrin {

struct App;

// Hands one of the program's own paths (a folder, a log file) to the system's default handler on a
// background task and returns at once. When the handler is missing or fails, the message line says
// "Could not open <what>: <reason>" (through a.ui()) and the launcher log keeps the same line; what
// names the thing in plain words, as "the build folder".
void open(App& a, const std::string& path, const std::string& what);

// The same for a web address that came from outside the program (a manifest, a release), reported as
// "the page": it is opened only when it begins with "https://", so that no other scheme or a local
// program can ride in on it; any other address is refused at once in the message line. Returns
// whether it was handed over. Called on the frame loop, which owns the message line.
bool openWeb(App& a, const std::string& address);

} // namespace ostrin
