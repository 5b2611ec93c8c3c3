// Desktop shortcuts to the launchers; the action itself is App::desktop.
#pragma once
#include <string>
#include <vector>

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

// ---- Windows (shortcuts_windows.cpp) ------------------------------------------------------------

// One shortcut made: its file, and whether it took the name with " (recomp)" because the plain
// name holds a shortcut that is not this build's.
struct shortcutMade {
    std::string file;
    bool beside = false;
};

// The user's desktop folder (the known folder, so a redirected desktop too); the system's error
// when there is none.
Result<std::string> desktopFolder();

// Makes a shell shortcut in desktop for each launcher, named after it (its file name without the
// extension, + ".lnk"), starting it in its own folder. A shortcut of that name whose target lies
// inside repo (the port's folder) is ours and is replaced; any other, or one that cannot be read,
// is kept, and ours is named "<name> (recomp).lnk" instead. Stops at the first failure, naming the
// file: the system's error, or a shortcut not ours under both names. Shortcuts made before a failure
// stay. Blocks on COM and the disk: call it from a background task.
Result<std::vector<shortcutMade>> makeShortcuts(const std::string& desktop, const std::string& repo,
                                                const std::vector<std::string>& launchers);

} // namespace ostrin
