// The folder dialog and its helpers; choosing with it is App::pickFolder, chooseGame, chooseRoot.
#pragma once
#include <string>

#include "error.h"

namespace ostrin {

// The system's folder dialog with the given title; blocks the calling thread until the player
// closes it. The chosen folder in UTF-8, empty when cancelled; an error saying why when no dialog
// could be shown. folders_windows.cpp: the shell's item dialog in the process, on the calling thread
// as a COM apartment of its own, owned by the program's window when it has one. folders_posix.cpp:
// zenity or kdialog, whichever the desktop has.
Result<std::string> folderDialog(const std::string& title);

// A chosen folder as a clean path: separators unified, "." and ".." resolved, no trailing
// separator except on a root such as "/" or "D:\".
std::string cleanFolder(const std::string& path);

} // namespace ostrin
