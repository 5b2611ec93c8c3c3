// The process's own environment, as UTF-8 text on every system. On Windows the variables are read
// and set through the UTF-16 interface, so a value outside the ANSI code page (a user folder with
// non-Latin letters) comes through whole, and what is set here is what started processes inherit.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "build.h"

namespace ostrin {

// The variable's value; nothing when it is not set.
std::optional<std::string> getEnv(const std::string& name);

// Sets the variable for this process and for every process it starts from now on.
void setEnv(const std::string& name, const std::string& value);

// Removes the variable, likewise.
void unsetEnv(const std::string& name);

// The arguments after the program's name, as UTF-8. On Windows they are read from the UTF-16
// command line, since argv holds them in the ANSI code page, which loses what it cannot spell.
std::vector<std::string> commandLine(int argc, char** argv);

// The user's home folder; empty when unknown.
inline std::string homeDir() { return getEnv(windows ? "USERPROFILE" : "HOME").value_or(""); }

} // namespace ostrin
