// The files the program writes itself (downloads, unpacked sources, the saved state, build logs),
// through one small layer per system. On Windows it is wide Win32 calls on \\?\ paths: the C
// runtime the program links (msvcrt) takes narrow paths and knows no "x" mode, and mingw's
// std::filesystem reports links and junctions as plain folders. Elsewhere it is POSIX calls.
// Also here: the rules for the names Windows can hold, which shared code checks on every system.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error.h"

namespace ostrin::files {

namespace fs = std::filesystem;

// What the layer opened: a descriptor on POSIX systems, a HANDLE on Windows. Closed when it goes
// out of scope (errors ignored), moved but never copied.
class ownedHandle {
public:
    static constexpr std::intptr_t none = -1;
    ownedHandle() = default;
    explicit ownedHandle(std::intptr_t v) : v(v) {}
    ownedHandle(ownedHandle&& o) noexcept : v(std::exchange(o.v, none)) {}
    ownedHandle& operator=(ownedHandle&& o) noexcept {
        if (this != &o) reset(), v = std::exchange(o.v, none);
        return *this;
    }
    ~ownedHandle() { reset(); }
    std::intptr_t get() const { return v; }
    // Lets go of it unclosed, for a caller that closes it and wants the answer.
    std::intptr_t release() { return std::exchange(v, none); }
    explicit operator bool() const { return v != none; }

private:
    void reset(); // closes it, in the system's file
    std::intptr_t v = none;
};

// A file open for writing; closed when it goes out of scope.
class output {
public:
    output() = default;

    Result<void> write(std::string_view bytes);
    // Empties the file; what is written next starts at its first byte.
    Result<void> rewind();
    // Closes the file and says whether everything written reached the system.
    Result<void> close();
    explicit operator bool() const { return bool(h); }

private:
    friend Result<std::optional<output>> createNew(const fs::path& p);
    friend Result<output> replace(const fs::path& p, unsigned mode);
    friend Result<output> replaceIn(const class folder& dir, const fs::path& name, unsigned mode);
    friend struct opener;
    output(std::intptr_t h, std::string label) : h(h), label(std::move(label)) {}
    ownedHandle h;
    std::string label; // the path, for errors
};

// An exclusive hold on a lock file, kept while this lives. The system lets go of it when the
// process ends however it ends (a crash, a kill), so a dead holder never leaves it held. On Linux
// flock(LOCK_EX) on the open file; on Windows the file open with no sharing, which no other open
// gets past. Not inherited by the programs this one starts.
class lock {
public:
    lock() = default;
    explicit operator bool() const { return bool(h); }

private:
    friend Result<std::optional<lock>> tryLock(const fs::path& p, bool create);
    explicit lock(std::intptr_t h) : h(h) {}
    ownedHandle h; // its last descriptor or handle: the hold goes with it
};

// Takes the lock file at p without waiting: the hold, or nothing when another holder has it. With
// create the file is made when missing (its folder must exist); without, a missing file is an
// error. A link at p is an error: the lock is never taken through one.
Result<std::optional<lock>> tryLock(const fs::path& p, bool create = true);

// A folder held open, so that files are made in it by name and land in the folder that was
// checked, whatever its path comes to name meanwhile: on POSIX systems they are made relative to
// its descriptor; on Windows it is held open without delete sharing, so that it cannot be renamed
// or replaced (by a junction, say) while it is held.
class folder {
public:
    const fs::path& path() const { return at; }

private:
    friend Result<folder> openFolder(const fs::path& p);
    friend Result<output> replaceIn(const folder& dir, const fs::path& name, unsigned mode);
    folder(std::intptr_t h, fs::path at) : h(h), at(std::move(at)) {}
    ownedHandle h;
    fs::path at;
};

// Opens the folder at p; a link at p (on Windows any reparse point) is refused, never followed.
Result<folder> openFolder(const fs::path& p);

// replace() for the file called name (one element, no separator) in dir.
Result<output> replaceIn(const folder& dir, const fs::path& name, unsigned mode = 0644);

// A new file at p, never one that exists already: nothing when anything has that name.
Result<std::optional<output>> createNew(const fs::path& p);

// The file at p made anew, empty. A link at p (on Windows any reparse point) is removed first and
// a file made in its place, so nothing is ever written through it. mode is the file's Unix mode,
// set exactly (not through the umask); Windows has no use for it.
Result<output> replace(const fs::path& p, unsigned mode = 0644);

// The plain file at p open for writing at its end, and its size then: a file written before goes
// on. Nothing when p is missing, is no plain file (a link is never followed) or cannot be opened.
struct reopened {
    output out;
    std::uint64_t size = 0;
};
std::optional<reopened> reopen(const fs::path& p);

// What p names, a link itself and not where it leads. On Windows every reparse point counts as a
// link: symbolic links and junctions alike.
enum class kind { missing, file, folder, link, other };
kind kindOf(const fs::path& p);

// The path p leads to with every link on the way resolved; an error when it leads nowhere.
Result<fs::path> resolved(const fs::path& p);

// Makes the folder p, whose parent exists; a folder already there is no error.
Result<void> makeFolder(const fs::path& p);

// Removes the link at p (not what it leads to).
Result<void> removeLink(const fs::path& p);

// Renames from to to, replacing to. On Windows a scanner or the search indexer may hold either file
// for a moment; the rename is tried again for about a second before it fails.
Result<void> renameOver(const fs::path& from, const fs::path& to);

// Writes text to path through a temporary file beside it, renamed over the old one only once
// complete, so a failure (a full disk, a crash) leaves the previous content. Makes missing folders.
// On Windows the rename waits about a second for a scanner that holds the file. The error says why
// it failed.
Result<void> writeAtomically(const std::string& path, const std::string& text);

// Existence tests for finding things (a game, a checkout) that follow links and read every error,
// and a path with a NUL byte, as absence. isDir: the path is a folder; fileExists: anything else.
bool isDir(const std::string& path);
bool fileExists(const std::string& path);

// The longest full path, in UTF-16 units, that the system and the tools a setup runs can use: 259
// on Windows unless its long paths are switched on (LongPathsEnabled), else 0, no limit.
std::size_t pathLimit();

// Why Windows cannot hold part as one file or folder name: a device name (CON, PRN, AUX, NUL,
// COM0-9, LPT0-9, CONIN$, CONOUT$, with any extension and trailing dots or spaces), a character it
// refuses (< > : " | ? * \ / and control characters), or a trailing dot or space. Nothing when it
// can. Pure: shared code asks it on every system.
std::optional<std::string> windowsNameFault(std::string_view part);

} // namespace ostrin::files
