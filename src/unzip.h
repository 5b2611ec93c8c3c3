// Unpacking a repository's zip archive into its folder: the archive's top folder is dropped, every
// entry must land strictly inside the folder, and nothing already there is written through a link.
// The only door to libzip.
#pragma once
#include <string>

#include "error.h"

namespace ostrin {

// Unpacks the archive at zipPath into dest, stripping the first element of every entry's name.
// Folders get 0755, files 0644 plus their execute bits from the archive; symbolic links and
// entries at the archive's root are skipped. Stops at the first failure; what was written stays.
Result<void> unzip(const std::string& zipPath, const std::string& dest);

} // namespace ostrin
