// Unpacking a repository's zip archive into its folder: the archive's top folder is dropped, every
// entry must land strictly inside the folder, and nothing already there is written through a link.
// The only door to zlib; the same reader on every system.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "build.h"
#include "error.h"

namespace ostrin {

// What the system the sources land on cannot take, checked before anything is written.
struct unpackLimits {
    // Names Windows cannot store (files::windowsNameFault), and names that differ only in case,
    // which NTFS takes for one. On by default on Windows.
    bool windowsNames = windows;
    // The longest full path an entry may have in dest, in UTF-16 units; 0 for no limit. Windows
    // without long paths (files::pathLimit) has one.
    std::size_t pathLimit = 0;
};

// Unpacks the archive at zipPath into dest, stripping the first element of every entry's name.
// Folders get 0755, files 0644 plus their execute bits from the archive; symbolic links and
// entries at the archive's root are skipped. Refuses an archive whose entries declare more than a
// sane total before writing anything, and an entry that inflates past its declared size. Refuses a
// malformed archive with an error naming what is wrong (and the entry, when it is one entry's),
// and a method other than stored or deflated or an encrypted entry before writing anything. Names
// must be UTF-8, and fit the limits, which are checked before anything is written too. Stops at
// the first failure; what was written stays. Memory does not grow with the archive or its entries:
// both are read in pieces.
Result<void> unzip(const std::string& zipPath, const std::string& dest, const unpackLimits& limits = {});

// The same for an archive held in memory (tests and fuzzing; downloads go through a file).
Result<void> unzipMemory(std::string_view archive, const std::string& dest, const unpackLimits& limits = {});

} // namespace ostrin
