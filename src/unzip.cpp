// The archive reader on libzip. Entries are streamed to disk in pieces (never held whole), and
// libzip checks each entry's CRC-32 as its last bytes are read.
//
// Every way an unpacking is refused, and where:
//   [outside]  a name that could reach outside the destination: a ".." that climbs out, an absolute
//              name, a drive letter, a backslash (a separator on Windows): unpack.
//   [link]     a folder on the way that is a link leading outside: makeFolders, before anything is
//              created below it, so nothing outside is ever made or changed.
//   [size]     entries that declare more than maxTotal in all: unpack, before anything is written;
//              an entry that inflates past its declared size: extract, at that very piece.
//   [system]   a file or folder that cannot be made or written: the system's own error text.
#include "unzip.h"

#include <zip.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "paths.h"

namespace ostrin {

namespace fs = std::filesystem;

namespace {

// No port's sources come near this; an archive that declares more is broken or hostile, and would
// fill the disk before its checksums could tell.
constexpr zip_uint64_t maxTotal = zip_uint64_t(16) << 30;

struct zipClose {
    void operator()(zip_t* z) const { zip_discard(z); } // read only: nothing to write back
};
struct entryClose {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct fileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

Error zipError(zip_error_t* e) { return Error(zip_error_strerror(e)); }

Error fsError(const fs::path& p, const std::error_code& ec) { return Error(fromPath(p) + ": " + ec.message()); }
Error fsError(const fs::path& p, int err) { return fsError(p, std::error_code(err, std::generic_category())); }

// p is dir or below it, compared element by element.
bool within(const fs::path& p, const fs::path& dir) {
    return std::mismatch(dir.begin(), dir.end(), p.begin(), p.end()).first == dir.end();
}

bool inside(const fs::path& p, const fs::path& dir) { return within(p, dir) && p != dir; }

// Makes the folders from dest down to dest/rel one level at a time. A level that exists as a link
// must lead inside realDest, and is checked before anything is made through it.
Result<void> makeFolders(const fs::path& dest, const fs::path& realDest, const fs::path& rel, const std::string& name) {
    fs::path at = dest;
    for (const fs::path& part : rel) {
        at /= part;
        std::error_code ec;
        fs::file_status st = fs::symlink_status(at, ec);
        if (fs::is_symlink(st)) {
            fs::path real = fs::weakly_canonical(at, ec);
            if (ec || !within(real, realDest)) return fail(name + ": a path outside the folder"); // [link]
        } else if (!fs::is_directory(st)) {
            fs::create_directory(at, ec);
            if (ec) return std::unexpected(fsError(at, ec)); // [system]
        }
    }
    return {};
}

// Writes one entry's content to path with the given mode; a link already at path is replaced, not
// written through. Stops as soon as the content passes its declared size.
Result<void> extract(zip_t* z, zip_uint64_t index, zip_uint64_t size, const fs::path& path, const std::string& name,
                     fs::perms mode) {
    std::unique_ptr<zip_file_t, entryClose> in(zip_fopen_index(z, index, 0));
    if (!in) return std::unexpected(Error(name + ": " + zip_error_strerror(zip_get_error(z))));
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec))) fs::remove(path, ec);
    std::unique_ptr<std::FILE, fileClose> out(std::fopen(fromPath(path).c_str(), "wb"));
    if (!out) return std::unexpected(fsError(path, errno)); // [system]
    char buf[1 << 16];
    for (zip_uint64_t written = 0;;) {
        zip_int64_t n = zip_fread(in.get(), buf, sizeof buf);
        if (n < 0) return std::unexpected(Error(name + ": " + zip_file_strerror(in.get())));
        if (n == 0) break;
        written += zip_uint64_t(n);
        if (written > size) return fail(name + ": larger than the size the archive gives for it"); // [size]
        if (std::fwrite(buf, 1, size_t(n), out.get()) != size_t(n)) return std::unexpected(fsError(path, errno));
    }
    if (std::fclose(out.release()) != 0) return std::unexpected(fsError(path, errno));
    fs::permissions(path, mode, ec);
    if (ec) return std::unexpected(fsError(path, ec));
    return {};
}

// The entry's Unix mode from its external attributes; 0 when it was made elsewhere.
unsigned unixMode(zip_t* z, zip_uint64_t i) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    zip_file_get_external_attributes(z, i, 0, &opsys, &attr);
    return opsys == ZIP_OPSYS_UNIX ? attr >> 16 : 0;
}

bool isLink(unsigned mode) { return (mode & 0170000) == 0120000; }

Result<void> unpack(zip_t* z, const std::string& destText) {
    zip_int64_t count = zip_get_num_entries(z, 0);
    zip_uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(z, zip_uint64_t(i), 0, &st) != 0) return std::unexpected(zipError(zip_get_error(z)));
        if ((st.valid & ZIP_STAT_SIZE) && !isLink(unixMode(z, zip_uint64_t(i)))) total += std::min(st.size, maxTotal);
        if (total > maxTotal) // [size]
            return fail("the archive would unpack to more than " + std::to_string(maxTotal >> 30) +
                        " GB, more than any port's sources need");
    }

    fs::path dest = toPath(destText).lexically_normal();
    if (!dest.has_filename()) dest = dest.parent_path();
    std::error_code ec;
    fs::create_directories(dest, ec);
    if (ec) return std::unexpected(fsError(dest, ec));
    fs::path realDest = fs::weakly_canonical(dest, ec);

    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(z, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!raw) return std::unexpected(zipError(zip_get_error(z)));
        std::string name = raw;
        auto slash = name.find('/');
        if (slash == std::string::npos || slash + 1 == name.size()) continue; // the top folder, or a root file
        std::string rest = name.substr(slash + 1);
        bool folder = rest.ends_with('/');

        bool drive = rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]));
        fs::path target = (dest / toPath(rest)).lexically_normal();
        if (folder) target = target.parent_path();
        if (rest.starts_with('/') || drive || rest.find('\\') != std::string::npos || !inside(target, dest))
            return fail(name + ": a path outside the folder"); // [outside]

        unsigned mode = unixMode(z, zip_uint64_t(i));
        if (!folder && isLink(mode)) continue;
        fs::path rel = (folder ? target : target.parent_path()).lexically_relative(dest);
        if (auto r = makeFolders(dest, realDest, rel, name); !r) return r;
        if (folder) continue;

        zip_stat_t st;
        if (zip_stat_index(z, zip_uint64_t(i), 0, &st) != 0) return std::unexpected(zipError(zip_get_error(z)));
        auto perms = fs::perms(0644 | (mode & 0111));
        if (auto r = extract(z, zip_uint64_t(i), st.size, target, name, perms); !r) return r;
    }
    return {};
}

} // namespace

Result<void> unzip(const std::string& zipPath, const std::string& dest) {
    int err = 0;
    std::unique_ptr<zip_t, zipClose> z(zip_open(fromPath(toPath(zipPath)).c_str(), ZIP_RDONLY, &err));
    if (!z) {
        zip_error_t e;
        zip_error_init_with_code(&e, err);
        Error out(zipPath + ": " + zip_error_strerror(&e));
        zip_error_fini(&e);
        return std::unexpected(out);
    }
    return unpack(z.get(), dest);
}

Result<void> unzipMemory(std::string_view archive, const std::string& dest) {
    zip_error_t e;
    zip_error_init(&e);
    zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &e);
    std::unique_ptr<zip_t, zipClose> z(src ? zip_open_from_source(src, ZIP_RDONLY, &e) : nullptr);
    if (!z) {
        if (src) zip_source_free(src); // owned by the archive only once it opened
        Error out(zip_error_strerror(&e));
        zip_error_fini(&e);
        return std::unexpected(out);
    }
    zip_error_fini(&e);
    return unpack(z.get(), dest);
}

} // namespace ostrin
