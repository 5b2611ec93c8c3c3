// Unpacking a repository's zip archive into its folder: the archive's top folder is dropped, every
// entry must land strictly inside the folder, and nothing already there is written through a link.
// The only door to zlib; the same reader on every system.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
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

// The same while the archive is still being written to zipPath, so that unpacking keeps up with
// the download: entries are unpacked from their local headers as their bytes come in, each name
// checked by every rule above before anything of it is written; an entry the local header cannot
// tell for sure (a data descriptor, another method, a name refused) and all after it wait for the
// whole archive. finish() then holds everything unpacked against the central directory: every
// entry it lists unpacked once, with the same name, sizes, CRC-32 and mode, and nothing unpacked
// that it does not list; any difference is refused, naming the entry. Unlike unzip(), some files
// may be written before a refusal that only the whole archive shows.
class unzipStream {
public:
    unzipStream(const std::string& zipPath, const std::string& dest, const unpackLimits& limits = {});
    ~unzipStream(); // stops, leaving what was written
    unzipStream(const unzipStream&) = delete;
    unzipStream& operator=(const unzipStream&) = delete;

    // The file now holds size bytes.
    void grew(std::uint64_t size);
    // The file was emptied and its archive starts again: what came from it is removed.
    void restart();
    // The file is whole and closed: the rest unpacked, all of it checked.
    Result<void> finish();

private:
    struct impl;
    std::unique_ptr<impl> p;
};

} // namespace ostrin
