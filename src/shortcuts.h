// Desktop shortcuts to the launchers; the action itself is App::desktop.
#pragma once
#include <string>

#include "error.h"

namespace ostrin {

// The Exec value of a desktop entry that starts a launcher as Play does: "/bin/sh" with the path as
// its one argument, so a launcher without the execute bit starts too. The path is quoted and escaped
// whatever it holds (spaces, quotes, "%", "$", backslashes, line feeds).
std::string desktopExec(const std::string& path);

// The desktop entry file for a launcher: its name, the command above and its folder as the working
// folder. An error when the path cannot be written in one: text that is not UTF-8, or a control
// character other than tab, line feed and carriage return.
Result<std::string> desktopEntry(const std::string& path);

// A file-name-safe form of a name: lower case, every run of characters other than a-z and 0-9 made
// one "-", none at either end.
std::string slug(const std::string& name);

} // namespace ostrin
