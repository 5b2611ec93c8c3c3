// Finding the installed game: the path-pattern matcher and Steam's library folders. Nothing here
// writes, caches or fails loudly; the game-folder tests on a manifest (isGame, filesText, findGame)
// are in manifest.h.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace ostrin {

// The existing files under folder that pattern names: segments split at "/" (and "\" on Windows);
// a segment with "*", "?" or "[" matches names case-insensitively, shell-style, any other is taken
// literally; folders never match the last segment. Depth-first, listings in byte order.
std::vector<std::string> glob(const std::string& folder, const std::string& pattern);

// True when an alternative of entry (alternatives separated by "|") names an existing file.
bool hasFile(const std::string& folder, const std::string& entry);

// Candidate Steam library folders in search order, duplicates and all.
std::vector<std::string> steamLibraries();

// The library paths that a libraryfolders.vdf text lists: every "path" followed by white space and a
// quoted value, left to right, doubled backslashes made single.
std::vector<std::string> vdfPaths(std::string_view text);

} // namespace ostrin
