// Desktop shortcuts to the launchers; the action itself is App::desktop.
#pragma once
#include <string>

namespace ostrin {

// A path quoted for the Exec key of a desktop entry: backslash, double quote, backtick and dollar
// escaped for the quoted argument and again for the string value, "%" doubled, double quotes around.
std::string desktopExec(const std::string& path);

// A file-name-safe form of a name: lower case, every run of characters other than a-z and 0-9 made
// one "-", none at either end.
std::string slug(const std::string& name);

} // namespace ostrin
