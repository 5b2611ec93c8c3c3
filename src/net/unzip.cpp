// The archive reader, the same on every system: the zip container is read by hand, inflate and
// CRC-32 are zlib's. The central directory is the archive's table of contents and is trusted over
// anything else; a local header is read only to find where its entry's data starts. Entries are
// streamed to disk in pieces, never held whole, and the archive is read through one buffer (or
// straight from memory), so memory stays the same whatever the archive's size.
//
// What is read of the zip format: the end of central directory record, found by scanning back over
// at most its 64 KB comment; the ZIP64 end record and its locator; central and local file headers;
// the ZIP64 extended information extra field (0x0001); general purpose flag bits 0 (encrypted),
// 6 (strong encryption) and 11 (UTF-8 names); methods 0 (stored) and 8 (deflated, raw); and the
// external attributes: of entries made on Unix (host 3) the mode in their high 16 bits, of entries
// made on MS-DOS-compatible file systems (hosts 0 FAT, 6 HPFS, 10 NTFS, 14 VFAT) the MS-DOS
// attribute byte in their low 8 bits, whose directory bit (0x10) marks a folder that some Windows
// writers name without the trailing slash.
//
// The central directory is read by its size, to its end, and must hold exactly the entries the end
// record counts: a directory holding more or fewer would unpack a different tree than the archive
// says it is. The one disagreement taken is a 16-bit count of a classic end record that is short
// by a multiple of 65,536, as writers leave it when they wrap past 65,535 entries without ZIP64.
//
// Names: flagged UTF-8 or plain ASCII names are UTF-8. Any other name is nominally CP437, but the
// tools that write such archives today write their names' bytes as they are, which are UTF-8; so
// every name is taken as its bytes and refused if they are not valid UTF-8, never re-encoded.
//
// Every way an unpacking is refused, and where:
//   [format]   not a zip archive, or a table of contents that does not fit in the archive's real
//              size (entry counts, offsets, sizes, name and extra lengths, ZIP64 fields), a central
//              directory that holds more or fewer entries than the end record counts, or bytes left
//              in it that are not a whole entry, or a local header that does not match its entry:
//              findDirectory, directory::next (in unpack's first pass, before anything is written),
//              unpack's second pass.
//   [method]   a method other than stored or deflated, or an encrypted entry: unpack's first pass,
//              before anything is written.
//   [name]     a name that is not UTF-8 or holds a NUL byte: checkName, at its turn in unpack. With
//              the Windows rules (on Windows), a name it cannot store, or one that differs from
//              another only in case: windowsNames, in unpack's first pass, before anything is written.
//   [length]   with a path limit, an entry whose full path would pass it: unpack's first pass.
//   [outside]  a name that could reach outside the destination: a ".." that climbs out, an absolute
//              name, a drive letter, a backslash (a separator on Windows): landing, at its turn in
//              unpack.
//   [link]     a folder on the way that is a link (on Windows any reparse point, junctions too)
//              leading outside: folders::make, before anything is created below it, so nothing
//              outside is ever made or changed. A link where a file goes is replaced: files::replace.
//   [size]     entries that declare more than maxTotal in all: unpack, before anything is written;
//              an entry that inflates past its declared size: pool::write, at that very piece; one
//              that ends short of it: pool::write, at its end.
//   [data]     deflated data that is corrupt or cut short, a CRC-32 that does not match: pool::write.
//   [system]   the archive cannot be read, a file or folder cannot be made or written: the
//              system's own error text; a full disk says so, and how much more the sources need.
// When entries fail on several threads at once, the one earliest in the archive is told, as reading
// them one by one would have found it first.
#include "net/unzip.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "build.h"
#include "files.h"
#include "paths.h"
#include "utf8.h"

namespace ostrin {

namespace fs = std::filesystem;

namespace {

// No port's sources come near this; an archive that declares more is broken or hostile, and would
// fill the disk before its checksums could tell.
constexpr std::uint64_t maxTotal = std::uint64_t(16) << 30;

// Reads and inflates go in pieces of this size: few calls into the system and into zlib (whose
// fast loop wants large buffers on both sides), and a fixed, small memory.
constexpr std::size_t piece = 256 << 10;

constexpr std::uint64_t no32 = 0xFFFFFFFF; // a 32-bit field whose value is in the ZIP64 extra field

std::uint16_t u16(std::string_view b, std::size_t at) {
    return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}
std::uint32_t u32(std::string_view b, std::size_t at) { return u16(b, at) | std::uint32_t(u16(b, at + 2)) << 16; }
std::uint64_t u64(std::string_view b, std::size_t at) { return u32(b, at) | std::uint64_t(u32(b, at + 4)) << 32; }

Error fsError(const fs::path& p, const std::error_code& ec) { return Error(fromPath(p) + ": " + ec.message()); }
Error fsError(const fs::path& p, int err) { return fsError(p, std::error_code(err, std::generic_category())); }

// The errno of the call that just failed; a stream that failed without setting one still gets a reason.
int lastErrno() { return errno ? errno : EIO; }

// A name fit for a message, whatever its bytes: what is not UTF-8, and NUL, become U+FFFD.
std::string printable(std::string_view name) {
    std::string out = utf8Of(utf16Of(name));
    for (std::size_t p; (p = out.find('\0')) != std::string::npos;) out.replace(p, 1, "\xef\xbf\xbd");
    return out;
}

// ---- the archive's bytes --------------------------------------------------------------------------

// The archive, read at any offset: from memory, or from a file. Errors about the archive as a whole
// begin with label (the file's name, or nothing for an archive in memory).
class source {
public:
    explicit source(std::string_view memory) : mem(memory), size(memory.size()) {}
    source() = default;

    Result<void> open(const fs::path& p) {
        label = fromPath(p) + ": ";
        // unbuffered: every read is a large piece into our own buffer, or one small header
        file.pubsetbuf(nullptr, 0);
        errno = 0;
        if (!file.open(p, std::ios::in | std::ios::binary)) return std::unexpected(fsError(p, lastErrno())); // [system]
        auto end = file.pubseekoff(0, std::ios::end, std::ios::in);
        if (end == std::streampos(-1)) return std::unexpected(fsError(p, lastErrno()));
        size = std::uint64_t(std::streamoff(end));
        pos = size;
        isFile = true;
        return {};
    }

    // n bytes at off, which the caller has checked lie within size: a view of the archive in
    // memory, or of scratch after a read. The view lasts until scratch is next used.
    Result<std::string_view> read(std::uint64_t off, std::size_t n, std::string& scratch) {
        if (!isFile) return mem.substr(std::size_t(off), n);
        if (scratch.size() < n) scratch.resize(std::max(n, scratch.size() * 2));
        errno = 0;
        // reading on from where the last read ended needs no seek
        bool there = off == pos || file.pubseekpos(std::streamoff(off), std::ios::in) != std::streampos(-1);
        if (!there || file.sgetn(scratch.data(), std::streamsize(n)) != std::streamsize(n)) {
            pos = std::uint64_t(-1); // unknown
            return fail(label + "cannot be read: " + std::error_code(lastErrno(), std::generic_category()).message());
        }
        pos = off + n;
        return std::string_view(scratch.data(), n);
    }

    Error error(const std::string& what) const { return Error(label + what); }

    std::string_view mem;
    std::uint64_t size = 0;

private:
    std::filebuf file;
    std::uint64_t pos = 0; // where the file's next read begins
    bool isFile = false;
    std::string label;
};

// The archive read front to back through one large window. Writers put the local headers and data
// in the order their central directory lists the entries, so an entry's header and a small
// entry's data are usually in the window already: many entries a read, and no seek between.
class cursor {
public:
    explicit cursor(source& src) : src(src) {}

    // n bytes at off, which the caller has checked lie within the archive; valid until the next call.
    Result<std::string_view> at(std::uint64_t off, std::size_t n) {
        if (off >= winAt && n <= win.size() && off - winAt <= win.size() - n)
            return win.substr(std::size_t(off - winAt), n);
        std::size_t want = std::size_t(std::min<std::uint64_t>(std::max(n, window), src.size - off));
        auto r = src.read(off, want, buf);
        if (!r) return r;
        win = *r, winAt = off;
        return win.substr(0, n);
    }

private:
    static constexpr std::size_t window = 1 << 20;
    source& src;
    std::string buf;
    std::string_view win;
    std::uint64_t winAt = 0;
};

// ---- the central directory ------------------------------------------------------------------------

struct layout {
    std::uint64_t start = 0, size = 0, count = 0; // the central directory: offset, length, entries
    bool wraps = false; // count is a classic end record's 16 bits, which may have wrapped past 65,535
};

constexpr std::size_t endSize = 22, locatorSize = 20, end64Size = 56, headerSize = 46, localSize = 30;

// Finds the end of central directory record (the last one whose comment fits in the archive) and,
// when a ZIP64 locator precedes it, the ZIP64 end record; checks that the directory they describe
// lies in the archive and can hold as many entries as they claim (directory::next, which reads it
// to its end, checks that it holds that many).
Result<layout> findDirectory(source& src) {
    if (src.size < endSize) return std::unexpected(src.error("not a zip archive (too short)")); // [format]
    std::size_t span = std::size_t(std::min<std::uint64_t>(src.size, endSize + 0xFFFF));
    std::uint64_t base = src.size - span;
    std::string scratch;
    auto tail = src.read(base, span, scratch);
    if (!tail) return std::unexpected(tail.error());
    std::string_view t = *tail;
    std::size_t at = span - endSize + 1;
    while (at-- > 0)
        if (t.compare(at, 4, "PK\5\6") == 0 && at + endSize + u16(t, at + 20) <= span) break;
    if (at == std::size_t(-1))
        return std::unexpected(src.error("not a zip archive (no end of central directory record)")); // [format]

    layout l{u32(t, at + 16), u32(t, at + 12), u16(t, at + 10), true};
    bool split = u16(t, at + 4) != 0 || u16(t, at + 6) != 0 || u16(t, at + 8) != l.count;
    std::uint64_t end = base + at; // the directory ends where the records after it begin

    if (end >= locatorSize) {
        auto loc = src.read(end - locatorSize, locatorSize, scratch);
        if (!loc) return std::unexpected(loc.error());
        if (loc->starts_with("PK\6\7")) {
            // taken now: the next read reuses scratch, which loc views
            std::uint64_t rec = u64(*loc, 8);
            bool otherDisk = u32(*loc, 4) != 0;
            if (rec > end - locatorSize || end - locatorSize - rec < end64Size)
                return std::unexpected(src.error("the ZIP64 end record lies outside the archive")); // [format]
            auto r = src.read(rec, end64Size, scratch);
            if (!r) return std::unexpected(r.error());
            if (!r->starts_with("PK\6\6"))
                return std::unexpected(src.error("no ZIP64 end record where its locator points")); // [format]
            l = {u64(*r, 48), u64(*r, 40), u64(*r, 32), false};
            split = otherDisk || u32(*r, 16) != 0 || u32(*r, 20) != 0 || u64(*r, 24) != l.count;
            end = rec;
        }
    }
    if (split) return std::unexpected(src.error("an archive split across several files")); // [format]
    if (l.start > end || l.size > end - l.start)
        return std::unexpected(src.error("the central directory lies outside the archive")); // [format]
    if (l.count > l.size / headerSize)
        return std::unexpected(src.error("the archive claims " + std::to_string(l.count) +
                                         " entries, more than its central directory can hold")); // [format]
    return l;
}

// One entry as the central directory gives it.
struct entry {
    std::string name; // its bytes as stored
    std::uint16_t flags = 0, method = 0;
    std::uint32_t crc = 0;
    std::uint64_t packed = 0, size = 0, offset = 0; // compressed and uncompressed sizes, local header
    unsigned mode = 0;                              // the Unix mode; 0 when it was made elsewhere
    bool folder = false; // by its trailing slash or its attributes; name then ends in '/' either way
};

bool isLink(unsigned mode) { return (mode & 0170000) == 0120000; }

// The entries of the central directory in order, read through a window of the archive.
class directory {
public:
    directory(source& src, const layout& l)
        : src(src), at(l.start), end(l.start + l.size), count(l.count), wraps(l.wraps) {}

    // The next entry into e; false after the last, once the directory has held the entries counted.
    Result<bool> next(entry& e) {
        if (at == end) {
            bool wrapped = wraps && seen > count && (seen - count) % 0x10000 == 0;
            if (seen != count && !wrapped) // [format]
                return std::unexpected(src.error("the central directory holds " + entries(seen) +
                                                 ", but the archive says " + std::to_string(count)));
            return false;
        }
        if (end - at < headerSize) // [format]
            return std::unexpected(src.error("the central directory ends with " + std::to_string(end - at) +
                                             " bytes that are not an entry"));
        ++seen;
        auto h = take(headerSize);
        if (!h) return std::unexpected(h.error());
        if (!h->starts_with("PK\1\2"))
            return std::unexpected(src.error("the central directory is damaged: no entry where one should begin"));
        std::uint16_t madeBy = u16(*h, 4), nameLen = u16(*h, 28), extraLen = u16(*h, 30), commentLen = u16(*h, 32);
        e.flags = u16(*h, 8);
        e.method = u16(*h, 10);
        e.crc = u32(*h, 16);
        e.packed = u32(*h, 20);
        e.size = u32(*h, 24);
        e.offset = u32(*h, 42);
        std::uint32_t attributes = u32(*h, 38);
        unsigned host = madeBy >> 8;
        e.mode = host == 3 ? attributes >> 16 : 0;
        bool dosFolder = (host == 0 || host == 6 || host == 10 || host == 14) && (attributes & 0x10);

        auto name = take(nameLen);
        if (!name) return std::unexpected(name.error());
        e.name.assign(*name);
        e.folder = e.name.ends_with('/') || dosFolder || (e.mode & 0170000) == 0040000;
        if (e.folder && !e.name.ends_with('/')) e.name += '/';
        auto extra = take(extraLen);
        if (!extra) return std::unexpected(extra.error());
        if (auto r = zip64(*extra, e); !r) return std::unexpected(r.error());
        if (auto r = take(commentLen); !r) return std::unexpected(r.error());
        return true;
    }

private:
    // The next n bytes of the directory, which must lie inside it.
    Result<std::string_view> take(std::size_t n) {
        if (n > end - at)
            return std::unexpected(src.error("the central directory ends inside an entry")); // [format]
        if (at < winAt || at + n > winAt + win.size()) {
            auto r = src.read(at, std::size_t(std::min<std::uint64_t>(std::max(n, piece), end - at)), buf);
            if (!r) return std::unexpected(r.error());
            win = *r, winAt = at;
        }
        std::string_view v = win.substr(std::size_t(at - winAt), n);
        at += n;
        return v;
    }

    // The 64-bit sizes and offset of the ZIP64 extra field, in place of the 32-bit fields that say
    // they are there, in the order those fields come.
    Result<void> zip64(std::string_view extra, entry& e) {
        std::uint64_t* fields[] = {&e.size, &e.packed, &e.offset};
        bool wanted = false;
        for (auto* f : fields) wanted = wanted || *f == no32;
        if (!wanted) return {};
        for (std::size_t i = 0; i + 4 <= extra.size();) {
            std::uint16_t id = u16(extra, i), len = u16(extra, i + 2);
            if (len > extra.size() - i - 4) break;
            if (id == 1) {
                std::string_view data = extra.substr(i + 4, len);
                std::size_t k = 0;
                for (auto* f : fields) {
                    if (*f != no32) continue;
                    if (k + 8 > data.size()) break;
                    *f = u64(data, k), k += 8;
                }
                break;
            }
            i += 4 + std::size_t(len);
        }
        for (auto* f : fields)
            if (*f == no32)
                return fail(printable(e.name) + ": its ZIP64 extra field is missing or too short"); // [format]
        return {};
    }

    static std::string entries(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " entry" : " entries"); }

    source& src;
    std::uint64_t at, end, count, seen = 0;
    bool wraps;
    std::string buf;
    std::string_view win;
    std::uint64_t winAt = 0;
};

// The name below the archive's top folder, or nothing for the top folder itself and root files.
std::optional<std::string> belowTop(const std::string& name) {
    auto slash = name.find('/');
    if (slash == std::string::npos || slash + 1 == name.size()) return std::nullopt;
    return name.substr(slash + 1);
}

std::string methodName(unsigned m) {
    switch (m) {
    case 1: return "shrunk";
    case 6: return "imploded";
    case 9: return "deflate64";
    case 12: return "bzip2";
    case 14: return "LZMA";
    case 93: return "Zstandard";
    case 95: return "xz";
    case 98: return "PPMd";
    case 99: return "AES-encrypted";
    default: return "unknown";
    }
}

// ---- unpacking ------------------------------------------------------------------------------------

// p is dir or below it, compared element by element.
bool within(const fs::path& p, const fs::path& dir) {
    return std::mismatch(dir.begin(), dir.end(), p.begin(), p.end()).first == dir.end();
}

bool inside(const fs::path& p, const fs::path& dir) { return within(p, dir) && p != dir; }

// The names of one archive that Windows could not store, found before anything is written: a part
// it cannot hold at all, and two entries whose names differ only in case, which NTFS takes for one
// (folders that do are one folder there, as a checkout makes them, and pass).
class windowsNames {
public:
    Result<void> add(const std::string& name, std::string_view rest) {
        bool folder = rest.ends_with('/');
        if (folder) rest.remove_suffix(1);
        std::string folded;
        for (std::size_t at = 0; at <= rest.size();) {
            std::size_t end = std::min(rest.find('/', at), rest.size());
            std::string_view part = rest.substr(at, end - at);
            if (part != "." && part != "..")
                if (auto why = files::windowsNameFault(part))
                    return fail(printable(name) + ": Windows cannot store this name (" + *why + ")"); // [name]
            for (std::size_t i = at; i < end;) {
                rune r = decodeRune(rest, i);
                appendRune(folded, r.len ? lowerRune(r.cp) : 0xFFFD);
                i += r.len ? r.len : 1;
            }
            if (auto r = claim(folded, rest.substr(0, end), end < rest.size() || folder); !r)
                return fail(printable(name) + ": Windows cannot store it beside " + printable(*r.error()) +
                            ", whose name differs only in case"); // [name]
            folded += '/';
            at = end + 1;
        }
        return {};
    }

private:
    // Takes the folded name for exact; the other name when a different one that is not a folder
    // on both sides has it already.
    std::expected<void, const std::string*> claim(const std::string& key, std::string_view exact, bool isFolder) {
        auto [it, fresh] = seen.try_emplace(key, std::string(exact), isFolder);
        if (fresh || it->second.first == exact || (isFolder && it->second.second)) return {};
        return std::unexpected(&it->second.first);
    }

    std::unordered_map<std::string, std::pair<std::string, bool>> seen; // folded -> (as written, folder)
};

// "340 MB", "1.2 GB": an amount of disk for a player to read, rounded up.
std::string amount(std::uint64_t bytes) {
    constexpr std::uint64_t mb = 1 << 20;
    if (bytes >= std::uint64_t(1) << 30) {
        std::uint64_t tenths = (bytes * 10 + (std::uint64_t(1) << 30) - 1) >> 30;
        return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " GB";
    }
    return std::to_string(std::max<std::uint64_t>(1, (bytes + mb - 1) / mb)) + " MB";
}

// What a full disk means for the sources unpacked into dest, which need that many bytes more (0:
// not known).
Error fullDisk(const fs::path& dest, std::uint64_t need) {
    Error e("The disk holding " + fromPath(dest) + " is full." +
            (need ? " The sources need about " + amount(need) + " more." : ""));
    e.diskFull = true;
    return e;
}

// One file to write: its entry, where it goes, and its compressed bytes as the reader hands them
// over, in pieces.
struct job {
    std::size_t seq; // its place in the archive: of two failures, the earlier entry's is told
    entry e;
    fs::path path;
    std::shared_ptr<files::folder> in; // the folder it is made in, held open
    std::string name;                  // printable, for messages
    unsigned mode;
    std::deque<std::string> chunks{};
    std::size_t held = 0;  // bytes in chunks
    bool complete = false; // the reader has handed over every piece
    bool done = false;     // the worker is through with it: pieces still to come are dropped
    bool abandoned = false; // the reader stopped handing it over
};

// Inflates and writes the files on a small pool of threads, one per core, while the reader goes on
// through the archive: files are made, filled and closed on the pool (on Windows closing a file
// is where scanners take their time). Memory stays bounded whatever the archive: the pieces not
// yet taken by a worker hold at most inFlight bytes, and an entry larger than a piece streams
// through its worker a few pieces at a time.
class pool {
public:
    pool(std::uint64_t total, const fs::path& dest) : total(total), dest(dest) {
        unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
        for (unsigned i = 0; i < n; ++i) threads.emplace_back([this] { work(); });
    }
    pool(const pool&) = delete;
    pool& operator=(const pool&) = delete;
    ~pool() { stop(); }

    // Queues a file with the first piece of its compressed bytes (last: the only one), once there
    // is room and no earlier file of the same path is still being written; nothing after a failure.
    std::shared_ptr<job> start(std::size_t seq, const entry& e, const fs::path& path,
                               std::shared_ptr<files::folder> in, const std::string& name, unsigned mode,
                               std::string_view first, bool last) {
        auto j = std::make_shared<job>(job{seq, e, path, std::move(in), name, mode});
        if (!first.empty()) j->chunks.emplace_back(first), j->held = first.size();
        j->complete = last;
        std::string key = fromPath(path);
        std::unique_lock lock(mu);
        bool full = queue.size() >= maxQueue || held >= inFlight;
        waitForRoom(lock, [&] { return failure || (queue.size() < maxQueue && held < inFlight && !busy.contains(key)); },
                    full);
        if (failure) return nullptr;
        busy.insert(std::move(key));
        held += j->held;
        queue.push_back(j);
        wakeWorkers();
        return j;
    }

    // Waits until no file queued for path is still being written: a folder made there meanwhile
    // would change what the archive makes of the two (the file first, then no folder over it).
    void settle(const fs::path& path) {
        std::string key = fromPath(path);
        std::unique_lock lock(mu);
        waitForRoom(lock, [&] { return !busy.contains(key); });
    }

    // Hands over the next piece of a file's compressed bytes; last: it is the final one.
    void feed(job& j, std::string_view piece, bool last) {
        std::unique_lock lock(mu);
        waitForRoom(lock, [&] { return failure || j.done || j.held < perJob; });
        if (!failure && !j.done && !piece.empty()) {
            j.chunks.emplace_back(piece);
            j.held += piece.size(), held += piece.size();
        }
        j.complete = last;
        wakeWorkers();
    }

    // The reader hands over no more of j: its worker stops, and its outcome is not told.
    void abandon(job& j) {
        std::lock_guard lock(mu);
        j.abandoned = true;
        wakeWorkers();
    }

    // Records a failure of the entry at seq (the reader's own, or a worker's).
    void failAt(std::size_t seq, Error e) {
        std::lock_guard lock(mu);
        if (!failure || seq < failedAt) failure = std::move(e), failedAt = seq;
        wakeReader();
        wakeWorkers();
    }

    bool failed() {
        std::lock_guard lock(mu);
        return failure.has_value();
    }

    // Whether an entry before seq failed: seq's own outcome can no longer be the one told.
    bool failedBefore(std::size_t seq) {
        std::lock_guard lock(mu);
        return failure && failedAt < seq;
    }

    // Waits for every file queued; the failure of the earliest entry that failed.
    Result<void> finish() {
        stop();
        if (failure) return std::unexpected(*failure);
        return {};
    }

    // e, or what a full disk means for the sources when e says the disk is full.
    Error full(Error e) const {
        if (!e.diskFull) return e;
        std::uint64_t done = written.load();
        return fullDisk(dest, total > done ? total - done : 0);
    }

private:
    // A few pieces a worker keep them all busy; more would only hold memory.
    static constexpr std::size_t maxQueue = 1024, inFlight = std::size_t(4) << 20, perJob = 4 * piece;

    // Waits on the condition for the reader or the workers, counting the waiters, so that a change
    // wakes a thread only when one waits: most files pass from the reader to a worker that is busy.
    // The reader waiting for the queue to have room is woken once it is half empty, not at every
    // file done: it then queues many at once instead of one per wake.
    template <class Pred> void waitForRoom(std::unique_lock<std::mutex>& lock, Pred p, bool forRoom = false) {
        ++readerWaiting;
        readerWantsRoom = forRoom;
        room.wait(lock, p);
        readerWantsRoom = false;
        --readerWaiting;
    }
    template <class Pred> void waitForWork(std::unique_lock<std::mutex>& lock, Pred p) {
        ++workersWaiting;
        more.wait(lock, p);
        --workersWaiting;
    }
    void wakeReader() {
        if (!readerWaiting) return;
        if (readerWantsRoom && !failure && (queue.size() > maxQueue / 2 || held > inFlight / 2)) return;
        room.notify_all();
    }
    void wakeWorkers() {
        if (workersWaiting) more.notify_all();
    }

    void stop() {
        {
            std::lock_guard lock(mu);
            closing = true;
        }
        more.notify_all();
        for (auto& t : threads)
            if (t.joinable()) t.join();
    }

    // The next piece of j for its worker; nothing at its end, or when the unpacking failed.
    std::optional<std::string> take(job& j) {
        std::unique_lock lock(mu);
        waitForWork(lock, [&] { return failure || !j.chunks.empty() || j.complete || j.abandoned; });
        if (j.chunks.empty()) return std::nullopt;
        std::string c = std::move(j.chunks.front());
        j.chunks.pop_front();
        j.held -= c.size(), held -= c.size();
        wakeReader();
        return c;
    }

    void work() {
        inflater z;
        for (;;) {
            std::shared_ptr<job> j;
            {
                std::unique_lock lock(mu);
                waitForWork(lock, [&] { return !queue.empty() || closing; });
                if (queue.empty()) return;
                j = std::move(queue.front());
                queue.pop_front();
            }
            Result<void> r = failedBefore(j->seq) ? Result<void>() : write(*j, z);
            std::lock_guard lock(mu);
            j->done = true;
            held -= j->held;
            j->chunks.clear(), j->held = 0;
            busy.erase(fromPath(j->path));
            wakeReader();
            // a file whose pieces stopped coming was left by the reader, whose own failure is told
            if (!r && j->complete && !j->abandoned && (!failure || j->seq < failedAt))
                failure = std::move(r.error()), failedAt = j->seq;
            if (failure) wakeWorkers(); // a worker waiting for pieces of a file that is no longer told
        }
    }

    // zlib's raw inflate state and its output buffer, one of each per worker, reused.
    struct inflater {
        z_stream zs{};
        bool ready = false;
        std::string out = std::string(piece, '\0');
        ~inflater() {
            if (ready) inflateEnd(&zs);
        }
    };

    // Writes one file: made anew (a link at its path is replaced, not written through), filled,
    // checked against the size and CRC-32 its entry gives, and closed. Stops as soon as the
    // content passes its declared size.
    Result<void> write(job& j, inflater& z) {
        const entry& e = j.e;
        const std::string& name = j.name;
        auto file = files::replaceIn(*j.in, j.path.filename(), j.mode); // [system]
        if (!file) return std::unexpected(full(file.error()));
        std::uint64_t size = 0;
        uLong crc = crc32_z(0, nullptr, 0);
        auto put = [&](const char* p, std::size_t n) -> Result<void> {
            size += n;
            if (size > e.size) return fail(name + ": larger than the size the archive gives for it"); // [size]
            crc = crc32_z(crc, reinterpret_cast<const Bytef*>(p), n);
            if (auto w = file->write(std::string_view(p, n)); !w) return std::unexpected(full(w.error())); // [system]
            written += n;
            return {};
        };

        if (e.method == 0) {
            while (auto c = take(j))
                if (auto w = put(c->data(), c->size()); !w) return w;
        } else {
            z_stream& zs = z.zs;
            if (!z.ready) {
                if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return fail(name + ": cannot start inflating (out of memory)");
                z.ready = true;
            } else {
                inflateReset(&zs);
            }
            std::optional<std::string> in;
            bool end = false;
            zs.avail_in = 0;
            for (;;) {
                if (zs.avail_in == 0 && !end) {
                    in = take(j);
                    end = !in;
                    zs.next_in = in ? reinterpret_cast<Bytef*>(in->data()) : nullptr;
                    zs.avail_in = in ? uInt(in->size()) : 0;
                }
                zs.next_out = reinterpret_cast<Bytef*>(z.out.data());
                zs.avail_out = uInt(piece);
                int rc = inflate(&zs, Z_NO_FLUSH);
                std::size_t made = piece - zs.avail_out;
                if (rc != Z_OK && rc != Z_STREAM_END) {
                    if (rc == Z_BUF_ERROR) return fail(name + ": its compressed data ends early"); // [data]
                    return fail(name + ": its compressed data is damaged (" + (zs.msg ? zs.msg : "inflate failed") +
                                ")");
                }
                if (made > 0)
                    if (auto w = put(z.out.data(), made); !w) return w;
                if (rc == Z_STREAM_END) break;
            }
        }
        if (size != e.size) return fail(name + ": shorter than the size the archive gives for it"); // [size]
        if (crc != e.crc) return fail(name + ": damaged, its CRC-32 does not match");               // [data]
        if (auto c = file->close(); !c) return std::unexpected(full(c.error()));                      // [system]
        return {};
    }

    const std::uint64_t total; // what all the files declare
    const fs::path dest;
    std::atomic<std::uint64_t> written{0};
    std::mutex mu;
    std::condition_variable more, room; // more: a job or a piece for the workers; room: for the reader
    std::deque<std::shared_ptr<job>> queue;
    std::unordered_set<std::string> busy; // the paths of files queued or being written
    std::size_t held = 0;                 // bytes of pieces not yet taken
    int readerWaiting = 0, workersWaiting = 0;
    bool readerWantsRoom = false;
    bool closing = false;
    std::optional<Error> failure;
    std::size_t failedAt = 0;
    std::vector<std::thread> threads;
};

// Hands a file's compressed bytes at data over to the pool as the reader gets them; ready(at, n)
// says whether those bytes are there, waiting for them if need be. Whether they all went: false
// when ready gave up, and the file's worker then stops.
template <class Ready>
Result<bool> handOver(pool& workers, cursor& reader, std::size_t seq, const entry& e, const fs::path& target,
                      const std::shared_ptr<files::folder>& in, const std::string& name, unsigned mode,
                      std::uint64_t data, Ready ready) {
    std::shared_ptr<job> j;
    std::uint64_t left = e.packed;
    do {
        std::size_t n = std::size_t(std::min<std::uint64_t>(left, piece));
        if (!ready(data, n)) {
            if (j) workers.abandon(*j);
            return false;
        }
        auto r = reader.at(data, n);
        if (!r) {
            if (j) workers.abandon(*j);
            return std::unexpected(r.error());
        }
        if (j) {
            workers.feed(*j, *r, left == n);
        } else if (!(j = workers.start(seq, e, target, in, name, mode, *r, left == n))) {
            return true; // the unpacking failed meanwhile, which is what is told
        }
        data += n, left -= n;
    } while (left > 0);
    return true;
}

// The folders this unpacking has made or checked, so that each is looked at once: the first file
// in a folder checks every level of its path for links, the rest find it here. Only this
// unpacking writes below dest, and it makes no links.
class folders {
public:
    // Makes the folders from dest down to dest/rel one level at a time. A level that exists as a
    // link (on Windows also a junction) must lead inside realDest, and is checked before anything
    // is made through it.
    Result<void> make(const fs::path& dest, const fs::path& realDest, const fs::path& rel, const std::string& name,
                      pool& writing) {
        if (known.contains(fromPath(rel))) return {};
        if (known.size() >= 100000) known.clear(); // a cache: memory stays bounded
        fs::path at = dest, sofar;
        for (const fs::path& part : rel) {
            at /= part, sofar /= part;
            if (!known.insert(fromPath(sofar)).second) continue;
            writing.settle(at);
            files::kind k = files::kindOf(at);
            if (k == files::kind::link) {
                auto real = files::resolved(at);
                if (!real || !within(*real, realDest)) return fail(name + ": a path outside the folder"); // [link]
            } else if (k != files::kind::folder) {
                if (auto r = files::makeFolder(at); !r) { // [system]
                    known.erase(fromPath(sofar));
                    return r;
                }
            }
        }
        return {};
    }

    // The folder dest/rel, made before, held open for the files made in it: where a link on the way
    // leads, never through a link at its end. Kept for the next files in it, a few dozen folders at
    // a time (some writers list the files of many folders in turn).
    Result<std::shared_ptr<files::folder>> hold(const fs::path& dest, const fs::path& rel) {
        std::string key = fromPath(rel);
        if (auto it = held.find(key); it != held.end()) return it->second;
        auto real = files::resolved(dest / rel);
        if (!real) return std::unexpected(real.error());
        auto f = files::openFolder(*real);
        if (!f) return std::unexpected(f.error());
        if (held.size() >= 64) held.clear(); // each is a descriptor; files being written keep theirs
        return held[key] = std::make_shared<files::folder>(std::move(*f));
    }

private:
    std::unordered_set<std::string> known; // paths relative to dest
    std::unordered_map<std::string, std::shared_ptr<files::folder>> held;
};

// The name's own faults: not UTF-8, or a NUL byte in it.
Result<void> checkName(const std::string& name) {
    if (!isUtf8(name)) return fail(printable(name) + ": a name that is not UTF-8"); // [name]
    if (name.find('\0') != std::string::npos) return fail(printable(name) + ": a name with a NUL byte in it"); // [name]
    return {};
}

// Where an entry named rest below the top folder lands in dest (a folder: the folder itself); an
// error for a name that could reach outside dest.
Result<fs::path> landing(const std::string& name, const std::string& rest, const fs::path& dest) {
    bool drive = rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]));
    fs::path target = (dest / toPath(rest)).lexically_normal();
    if (!target.has_filename()) target = target.parent_path(); // "name/" of a folder
    if (rest.starts_with('/') || drive || rest.find('\\') != std::string::npos || !inside(target, dest))
        return fail(name + ": a path outside the folder"); // [outside]
    return target;
}

// What was unpacked from an entry's local header while the archive came in (unzipStream), by the
// offset of that header: held against the central directory's entry once the archive is whole.
struct streamedEntry {
    std::string name;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t packed = 0, size = 0;
    bool folder = false;
    fs::path path; // where it went
    bool listed = false; // the central directory has it
};
using streamedEntries = std::map<std::uint64_t, streamedEntry>;

Result<void> unpack(source& src, const std::string& destText, const unpackLimits& limits,
                    streamedEntries* streamed = nullptr) {
    auto dir = findDirectory(src);
    if (!dir) return std::unexpected(dir.error());

    fs::path dest = toPath(destText).lexically_normal();
    if (!dest.has_filename()) dest = dest.parent_path();
    std::error_code ec;

    // First pass, before anything is written: the declared total, what this reader cannot unpack,
    // the names Windows cannot store, and the longest path the sources would make.
    std::uint64_t total = 0;
    std::size_t longest = 0;
    std::string longestName;
    windowsNames names;
    entry e;
    directory first(src, *dir);
    for (;;) {
        auto more = first.next(e);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (isLink(e.mode)) continue;
        total += std::min(e.size, maxTotal);
        if (total > maxTotal) // [size]
            return fail("the archive would unpack to more than " + std::to_string(maxTotal >> 30) +
                        " GB, more than any port's sources need");
        auto below = belowTop(e.name);
        if (!below) continue; // the top folder, or a root file
        // a name refused for its bytes or for leaving the folder is refused at its turn, below
        if ((limits.windowsNames || limits.pathLimit > 0) && checkName(e.name) && landing(e.name, *below, dest)) {
            if (limits.windowsNames)
                if (auto r = names.add(e.name, *below); !r) return r;
            if (std::size_t n = utf16Of(*below).size() - below->ends_with('/'); n > longest)
                longest = n, longestName = e.name;
        }
        if (e.folder) continue;
        if (e.flags & 0x41) return fail(printable(e.name) + ": encrypted"); // [method]
        if (e.method != 0 && e.method != 8)                                    // [method]
            return fail(printable(e.name) + ": compressed with method " + std::to_string(e.method) + " (" +
                        methodName(e.method) + "), which cannot be unpacked here");
    }
    if (std::size_t pathLimit = limits.pathLimit; pathLimit > 0 && longest > 0) {
        std::size_t full = utf16Of(fromPath(fs::absolute(dest, ec))).size() + 1 + longest;
        if (full > pathLimit) // [length]
            return fail("in this build folder " + printable(longestName) + " would have a path of " +
                        std::to_string(full) + " characters, more than the " + std::to_string(pathLimit) +
                        " Windows allows while its long paths are switched off; choose a shorter build folder, "
                        "such as C:\\recomp");
    }

    fs::create_directories(dest, ec);
    if (ec) return std::unexpected(fsError(dest, ec));
    auto realDest = files::resolved(dest);
    if (!realDest) return std::unexpected(realDest.error());

    // Second pass: each entry's folders made here, in order; its file written on the pool.
    pool workers(total, dest);
    folders made;
    cursor reader(src);
    directory entries(src, *dir);
    for (std::size_t seq = 0; !workers.failed(); ++seq) {
        auto more = entries.next(e);
        if (!more) {
            workers.failAt(seq, more.error());
            break;
        }
        if (!*more) break;
        auto step = [&]() -> Result<void> {
            const std::string& name = e.name;
            bool folder = e.folder;
            if (auto it = streamed ? streamed->find(e.offset) : streamedEntries::iterator(); streamed && it != streamed->end()) {
                // unpacked already, from its local header, whose name passed every rule then: it
                // must be what the directory says
                streamedEntry& got = it->second;
                got.listed = true;
                if (got.name != e.name && !(folder && got.name + '/' == e.name)) // [format]
                    return fail(name + ": its local header and the central directory name it differently");
                if (!folder && !isLink(e.mode)) {
                    if (got.folder || got.method != e.method || got.crc != e.crc || got.packed != e.packed ||
                        got.size != e.size) // [format]
                        return fail(name + ": its local header and the central directory give different sizes, "
                                           "method or CRC-32");
                    if (!windows && (e.mode & 0111)) {
                        std::error_code bits;
                        fs::permissions(got.path, fs::perms(0644 | (e.mode & 0111)), bits);
                        if (bits) return std::unexpected(fsError(got.path, bits));
                    }
                    return {};
                }
                // a folder named without its slash, or a link: only the directory tells them from a
                // file, and the file made for it goes
                std::error_code gone;
                if (!got.folder) fs::remove(got.path, gone);
                if (!folder) return {};
            }
            if (auto r = checkName(name); !r) return r;
            auto below = belowTop(name);
            if (!below) return {}; // the top folder, or a root file
            auto target = landing(name, *below, dest);
            if (!target) return std::unexpected(target.error());
            if (!folder && isLink(e.mode)) return {};
            fs::path rel = (folder ? *target : target->parent_path()).lexically_relative(dest);
            if (auto r = made.make(dest, *realDest, rel, name, workers); !r) return std::unexpected(workers.full(r.error()));
            if (folder) return {};

            // The local header says only where the data starts; it must be there and carry the same
            // name. Every entry's data lies before the central directory.
            const std::uint64_t limit = dir->start;
            if (e.offset > limit || limit - e.offset < localSize + e.name.size())
                return fail(name + ": its local header lies outside the archive"); // [format]
            auto h = reader.at(e.offset, localSize + e.name.size());
            if (!h) return std::unexpected(h.error());
            if (!h->starts_with("PK\3\4") || u16(*h, 26) != e.name.size() || h->substr(localSize) != e.name)
                return fail(name + ": its local header does not match the central directory"); // [format]
            // What it says of the data must be what the directory says, as unpacking while the
            // archive comes in takes it (sizes and CRC-32 are left out after a data descriptor, and
            // each size in ZIP64's extra field)
            std::uint16_t flags = u16(*h, 6);
            std::uint32_t packed = u32(*h, 18), size = u32(*h, 22);
            if (u16(*h, 8) != e.method ||
                (!(flags & 8) && (u32(*h, 14) != e.crc || (packed != no32 && packed != e.packed) ||
                                  (size != no32 && size != e.size)))) // [format]
                return fail(name + ": its local header and the central directory give different sizes, method or "
                                   "CRC-32");
            std::uint64_t data = e.offset + localSize + e.name.size() + u16(*h, 28);
            if (data > limit || limit - data < e.packed)
                return fail(name + ": its data runs past the end of the archive"); // [format]

            auto in = made.hold(dest, rel);
            if (!in) return std::unexpected(workers.full(in.error()));
            auto whole = handOver(workers, reader, seq, e, *target, *in, name, 0644 | (e.mode & 0111), data,
                                  [](std::uint64_t, std::size_t) { return true; });
            if (!whole) return std::unexpected(whole.error());
            return {};
        };
        if (auto r = step(); !r) workers.failAt(seq, r.error());
    }
    if (auto r = workers.finish(); !r) return r;
    if (streamed)
        for (const auto& [at, got] : *streamed)
            if (!got.listed) // [format]
                return fail(printable(got.name) + ": unpacked as the archive came in, but its central directory "
                                                  "does not list it");
    return {};
}

// Unpacks entries from their local headers while the archive is still coming in: each file is
// written as soon as its bytes are there, by the same pool. Only what the local header tells for
// sure is taken: a name every rule passes and known sizes. At anything else (a data descriptor,
// an encrypted entry or another method, a name refused, the central directory's start) it stops,
// and the rest waits for the whole archive. Nothing it does is trusted: the central directory
// checks all of it afterwards.
class streamer {
public:
    streamer(const fs::path& zip, const fs::path& dest, const unpackLimits& limits)
        : zip(zip), dest(dest), limits(limits) {}

    // Runs on its own thread until it stops or is stopped.
    void run() {
        if (auto r = src.open(zip); !r) return;
        std::error_code ec;
        fs::create_directories(dest, ec);
        auto real = files::resolved(dest);
        if (ec || !real) return;
        realDest = *real;
        if (limits.pathLimit > 0) destLength = utf16Of(fromPath(fs::absolute(dest, ec))).size() + 1;
        workers.emplace(0, dest);
        cursor reader(src);
        for (std::uint64_t off = 0; !workers->failed();) {
            auto next = entryAt(reader, off);
            if (!next) {
                if (!next.error().text.empty()) workers->failAt(seq, next.error());
                break;
            }
            off = *next;
            ++seq;
        }
        if (auto r = workers->finish(); !r) failure = r.error();
        workers.reset();
    }

    // From the download's thread: the file now holds size bytes; whole: and no more are coming.
    // The streamer is woken only when what it waits for is there.
    void grew(std::uint64_t size, bool whole) {
        std::lock_guard lock(mu);
        available = size, ended = whole;
        if (waiting && (whole || size >= wanted)) cv.notify_all();
    }
    void stop() {
        std::lock_guard lock(mu);
        stopping = true;
        cv.notify_all();
    }

    streamedEntries done;
    std::optional<Error> failure; // a file that could not be written as its local header says

private:
    // Waits until the bytes [off, off + n) are in the file: false when they never will be.
    bool need(std::uint64_t off, std::uint64_t n) {
        std::unique_lock lock(mu);
        waiting = true, wanted = off + n;
        cv.wait(lock, [&] { return stopping || ended || available >= off + n; });
        waiting = false;
        if (stopping || available < off + n) return false;
        src.size = available;
        return true;
    }

    // Unpacks the entry whose local header is at off: where the next begins; an error with no text
    // where streaming stops for the directory to decide, else what failed.
    Result<std::uint64_t> entryAt(cursor& reader, std::uint64_t off) {
        auto stop = [] { return fail(""); };
        if (!need(off, localSize)) return stop();
        auto h = reader.at(off, localSize);
        if (!h) return std::unexpected(h.error());
        if (!h->starts_with("PK\3\4")) return stop(); // the central directory, or something else
        std::uint16_t flags = u16(*h, 6), method = u16(*h, 8), nameLen = u16(*h, 26), extraLen = u16(*h, 28);
        streamedEntry e;
        e.method = method, e.crc = u32(*h, 14), e.packed = u32(*h, 18), e.size = u32(*h, 22);
        if ((flags & 0x49) || (method != 0 && method != 8)) return stop(); // descriptor, encrypted, method
        if (!need(off, localSize + nameLen + extraLen)) return stop();
        auto rest = reader.at(off + localSize, std::size_t(nameLen) + extraLen);
        if (!rest) return std::unexpected(rest.error());
        e.name.assign(rest->substr(0, nameLen));
        if (e.packed == no32 || e.size == no32) { // ZIP64: uncompressed, then compressed size
            std::string_view extra = rest->substr(nameLen);
            bool found = false;
            for (std::size_t i = 0; i + 4 <= extra.size() && !found;) {
                std::uint16_t id = u16(extra, i), len = u16(extra, i + 2);
                if (len > extra.size() - i - 4) break;
                if (id == 1 && len >= 16) e.size = u64(extra, i + 4), e.packed = u64(extra, i + 12), found = true;
                i += 4 + std::size_t(len);
            }
            if (!found) return stop();
        }
        std::uint64_t data = off + localSize + nameLen + extraLen;
        if (e.packed > std::uint64_t(-1) - data) return stop();
        std::uint64_t next = data + e.packed;

        // every rule the directory's pass has, for this name alone
        total += std::min(e.size, maxTotal);
        auto below = belowTop(e.name);
        if (total > maxTotal || !checkName(e.name)) return stop();
        if (!below) return next; // the top folder, or a root file: nothing to write
        auto target = landing(e.name, *below, dest);
        if (!target) return stop();
        if (limits.windowsNames && !names.add(e.name, *below)) return stop();
        if (limits.pathLimit > 0 && destLength + utf16Of(*below).size() - below->ends_with('/') > limits.pathLimit)
            return stop();
        e.folder = e.name.ends_with('/');
        e.path = *target;
        std::string name = printable(e.name);
        fs::path rel = (e.folder ? *target : target->parent_path()).lexically_relative(dest);
        if (!made.make(dest, realDest, rel, name, *workers)) return stop(); // the directory will say why
        if (e.folder) {
            done.emplace(off, std::move(e));
            return next;
        }
        entry job{e.name, flags, method, e.crc, e.packed, e.size, off, 0, false};
        auto in = made.hold(dest, rel);
        if (!in) return stop();
        auto whole = handOver(*workers, reader, seq, job, *target, *in, name, 0644, data,
                              [this](std::uint64_t at, std::size_t n) { return need(at, n); });
        if (!whole) return std::unexpected(whole.error());
        if (!*whole) return stop(); // a file cut off is not kept as done: the directory's pass writes it
        done.emplace(off, std::move(e));
        return next;
    }

    const fs::path zip, dest;
    const unpackLimits limits;
    fs::path realDest;
    std::size_t destLength = 0;
    source src;
    std::optional<pool> workers;
    folders made;
    windowsNames names;
    std::uint64_t total = 0;
    std::size_t seq = 0;

    std::mutex mu;
    std::condition_variable cv;
    std::uint64_t available = 0, wanted = 0;
    bool ended = false, stopping = false, waiting = false;
};

} // namespace

Result<void> unzip(const std::string& zipPath, const std::string& dest, const unpackLimits& limits) {
    source src;
    if (auto r = src.open(toPath(zipPath)); !r) return r;
    return unpack(src, dest, limits);
}

Result<void> unzipMemory(std::string_view archive, const std::string& dest, const unpackLimits& limits) {
    source src(archive);
    return unpack(src, dest, limits);
}

} // namespace ostrin

namespace ostrin {

struct unzipStream::impl {
    fs::path zip;
    std::string dest;
    unpackLimits limits;
    std::unique_ptr<streamer> s;
    std::thread t;

    void begin() {
        s = std::make_unique<streamer>(zip, toPath(dest).lexically_normal(), limits);
        t = std::thread([this] { s->run(); });
    }
    // Stops the streamer and waits for it and its files.
    void end() {
        if (!s) return;
        s->stop();
        if (t.joinable()) t.join();
    }
};

unzipStream::unzipStream(const std::string& zipPath, const std::string& dest, const unpackLimits& limits)
    : p(new impl{toPath(zipPath), dest, limits, nullptr, {}}) {
    p->begin();
}

unzipStream::~unzipStream() { p->end(); }

void unzipStream::grew(std::uint64_t size) { p->s->grew(size, false); }

void unzipStream::restart() {
    p->end();
    // what came from the bytes now gone goes too: the archive that follows may not have it
    for (const auto& [at, e] : p->s->done) {
        std::error_code ec;
        if (!e.folder) fs::remove(e.path, ec);
    }
    p->begin();
}

Result<void> unzipStream::finish() {
    std::error_code ec;
    p->s->grew(fs::file_size(p->zip, ec), true);
    if (p->t.joinable()) p->t.join();
    source src;
    if (auto r = src.open(p->zip); !r) return r;
    if (p->s->failure) {
        Error e = *p->s->failure;
        if (e.diskFull) { // how much more: what the directory declares, less what was written
            std::uint64_t want = 0, have = 0;
            for (const auto& [at, got] : p->s->done) have += got.size;
            if (auto dir = findDirectory(src)) {
                directory d(src, *dir);
                entry x;
                for (;;) {
                    auto more = d.next(x);
                    if (!more || !*more) break;
                    if (!isLink(x.mode)) want += x.size;
                }
            }
            e = fullDisk(toPath(p->dest).lexically_normal(), want > have ? want - have : 0);
        }
        return std::unexpected(e);
    }
    return unpack(src, p->dest, p->limits, &p->s->done);
}

} // namespace ostrin
