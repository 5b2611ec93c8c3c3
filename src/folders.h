// The folder dialogs' helpers; the dialogs themselves are App::pickFolder, chooseGame, chooseRoot.
#pragma once
#include <string>
#include <string_view>

namespace ostrin {

// Decodes standard Base64 with padding; stops at the first character that is not part of it and
// returns what was decoded before.
std::string base64Decode(std::string_view text);

// A chosen folder as a clean path: separators unified, "." and ".." resolved, no trailing
// separator except on a root such as "/" or "D:\".
std::string cleanFolder(const std::string& path);

} // namespace ostrin
