// The archive reader on libzip. Entries are streamed to disk in pieces (never held whole), and
// libzip checks each entry's CRC-32 as its last bytes are read. An entry is refused when its name
// could reach outside the destination: a ".." that climbs out, an absolute name, a drive letter, a
// backslash (a separator on Windows), or a folder on the way that is a link leading elsewhere.
#include "unzip.h"

#include <zip.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>

#include "paths.h"

namespace ostrin {

namespace fs = std::filesystem;

namespace {

struct zipClose {
    void operator()(zip_t* z) const { zip_discard(z); } // read only: nothing to write back
};
struct entryClose {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

Error zipError(zip_error_t* e) { return Error(zip_error_strerror(e)); }

Error fsError(const fs::path& p, const std::error_code& ec) { return Error(fromPath(p) + ": " + ec.message()); }

// Writes one entry's content to path with the given mode; a link already at path is replaced, not
// written through.
Result<void> extract(zip_t* z, zip_uint64_t index, const fs::path& path, fs::perms mode) {
    std::unique_ptr<zip_file_t, entryClose> in(zip_fopen_index(z, index, 0));
    if (!in) return std::unexpected(zipError(zip_get_error(z)));
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec))) fs::remove(path, ec);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) return std::unexpected(fsError(path, std::make_error_code(std::errc::permission_denied)));
        char buf[1 << 16];
        for (;;) {
            zip_int64_t n = zip_fread(in.get(), buf, sizeof buf);
            if (n < 0) return std::unexpected(Error(fromPath(path) + ": " + zip_file_strerror(in.get())));
            if (n == 0) break;
            if (!out.write(buf, n)) return std::unexpected(fsError(path, std::make_error_code(std::errc::io_error)));
        }
        out.close();
        if (!out) return std::unexpected(fsError(path, std::make_error_code(std::errc::io_error)));
    }
    fs::permissions(path, mode, ec);
    if (ec) return std::unexpected(fsError(path, ec));
    return {};
}

bool inside(const fs::path& p, const fs::path& dir) {
    auto [d, q] = std::mismatch(dir.begin(), dir.end(), p.begin(), p.end());
    return d == dir.end() && q != p.end();
}

} // namespace

Result<void> unzip(const std::string& zipPath, const std::string& destText) {
    int err = 0;
    std::unique_ptr<zip_t, zipClose> z(zip_open(fromPath(toPath(zipPath)).c_str(), ZIP_RDONLY, &err));
    if (!z) {
        zip_error_t e;
        zip_error_init_with_code(&e, err);
        Error out(zipPath + ": " + zip_error_strerror(&e));
        zip_error_fini(&e);
        return std::unexpected(out);
    }
    fs::path dest = toPath(destText).lexically_normal();
    if (!dest.has_filename()) dest = dest.parent_path();
    std::error_code ec;
    fs::create_directories(dest, ec);
    fs::path realDest = fs::weakly_canonical(dest, ec);

    zip_int64_t count = zip_get_num_entries(z.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(z.get(), i, ZIP_FL_ENC_GUESS);
        if (!raw) return std::unexpected(zipError(zip_get_error(z.get())));
        std::string name = raw;
        auto slash = name.find('/');
        if (slash == std::string::npos || slash + 1 == name.size()) continue; // the top folder, or a root file
        std::string rest = name.substr(slash + 1);
        bool folder = rest.ends_with('/');

        bool drive = rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]));
        fs::path target = (dest / toPath(rest)).lexically_normal();
        if (folder) target = target.parent_path();
        if (rest.starts_with('/') || drive || rest.find('\\') != std::string::npos || !inside(target, dest))
            return fail(name + ": a path outside the folder");

        if (folder) {
            fs::create_directories(target, ec);
            if (ec) return std::unexpected(fsError(target, ec));
            continue;
        }
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        zip_file_get_external_attributes(z.get(), i, 0, &opsys, &attr);
        unsigned unixMode = opsys == ZIP_OPSYS_UNIX ? attr >> 16 : 0;
        if ((unixMode & 0170000) == 0120000) continue; // a symbolic link

        fs::create_directories(target.parent_path(), ec);
        if (ec) return std::unexpected(fsError(target.parent_path(), ec));
        // a folder on the way may be a link that a previous run left; it must not lead outside
        if (!inside(fs::weakly_canonical(target.parent_path(), ec) / "x", realDest))
            return fail(name + ": a path outside the folder");
        auto mode = fs::perms(0644 | (unixMode & 0111));
        if (auto r = extract(z.get(), zip_uint64_t(i), target, mode); !r) return r;
    }
    return {};
}

} // namespace ostrin
