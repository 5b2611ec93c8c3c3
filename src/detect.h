// Finding the installed game: existence tests that read every error as absence, the path-pattern
// matcher, the registry reader and Steam's library folders. Nothing here writes, caches or fails
// loudly; the game-folder tests on a manifest (isGame, filesText, findGame) are in manifest.h.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace ostrin {

// True when the path exists (links followed) and is a folder; any error gives false.
bool isDir(const std::string& path);
// True when the path exists (links followed) and is not a folder; any error gives false.
bool fileExists(const std::string& path);

// The existing files under folder that pattern names: segments split at "/" (and "\" on Windows);
// a segment with "*", "?" or "[" matches names case-insensitively, shell-style, any other is taken
// literally; folders never match the last segment. Depth-first, listings in byte order.
std::vector<std::string> glob(const std::string& folder, const std::string& pattern);

// True when an alternative of entry (alternatives separated by "|") names an existing file.
bool hasFile(const std::string& folder, const std::string& entry);

// The string data of a registry value written "HKLM\key\path\value" or "HKCU\..." (a trailing
// backslash: the key's default value); empty text when it cannot be read for any reason, and
// always on systems without a registry.
std::string regValue(const std::string& path);

// Candidate Steam library folders in search order, duplicates and all.
std::vector<std::string> steamLibraries();

// The library paths that a libraryfolders.vdf text lists: every "path" followed by white space and a
// quoted value, left to right, doubled backslashes made single.
std::vector<std::string> vdfPaths(std::string_view text);

} // namespace ostrin
