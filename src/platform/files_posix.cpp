// The file layer on POSIX systems: descriptors, lstat, rename.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "files.h"
#include "paths.h"

namespace ostrin::files {

namespace {

Error sysError(const std::string& label, int err = errno) {
    Error e(label + ": " + std::error_code(err, std::generic_category()).message());
    e.diskFull = err == ENOSPC || err == EDQUOT;
    return e;
}

// The process's umask as /proc tells it without changing it (umask() can only be read by setting
// it, which would race the other threads' files); -1 when it cannot tell.
int currentUmask() {
    static const int mask = [] {
        int m = -1;
        if (FILE* f = std::fopen("/proc/self/status", "re")) {
            char line[256];
            while (m < 0 && std::fgets(line, sizeof line, f))
                if (std::sscanf(line, "Umask: %o", &m) != 1) m = -1;
            std::fclose(f);
        }
        return m;
    }();
    return mask;
}

int fd(std::intptr_t h) { return static_cast<int>(h); }

} // namespace

void ownedHandle::reset() {
    if (v != none) ::close(fd(std::exchange(v, none)));
}

Result<void> output::write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd(h.get()), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(sysError(label));
        bytes.remove_prefix(std::size_t(n));
    }
    return {};
}

Result<void> output::rewind() {
    if (::ftruncate(fd(h.get()), 0) != 0 || ::lseek(fd(h.get()), 0, SEEK_SET) != 0)
        return std::unexpected(sysError(label));
    return {};
}

Result<void> output::close() {
    int rc = ::close(fd(h.release()));
    if (rc != 0 && errno != EINTR) return std::unexpected(sysError(label)); // after EINTR it is closed
    return {};
}

Result<std::optional<output>> createNew(const fs::path& p) {
    int f = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (f < 0 && errno == EEXIST) return std::nullopt;
    if (f < 0) return std::unexpected(sysError(fromPath(p)));
    return output(f, fromPath(p));
}

// An output for a file opened here, for the functions that are not output's friends.
struct opener {
    static output make(int f, const fs::path& p) { return output(f, fromPath(p)); }
};

// replace() for name relative to the folder open as dir (AT_FDCWD: the working folder).
static Result<output> replaceAt(int dir, const char* name, const fs::path& path, unsigned mode) {
    std::string label = fromPath(path);
    // A new name, the common case of a fresh tree: made with its mode in one call, unless the umask
    // would take bits from it. Anything already there (a file, a link) takes the longer way.
    int mask = currentUmask();
    if (mask >= 0 && (mode & 07777 & unsigned(mask)) == 0) {
        int f = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
        if (f >= 0) return opener::make(f, path);
        if (errno != EEXIST) return std::unexpected(sysError(label));
    }
    int f = -1;
    for (int tries = 0; tries < 2 && f < 0; ++tries) {
        f = ::openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (f < 0 && errno == ELOOP && tries == 0) {
            if (::unlinkat(dir, name, 0) != 0) return std::unexpected(sysError(label));
        } else if (f < 0) {
            return std::unexpected(sysError(label));
        }
    }
    output out = opener::make(f, path);
    if (::fchmod(f, mode & 07777) != 0) return std::unexpected(sysError(label));
    return out;
}

Result<output> replace(const fs::path& p, unsigned mode) { return replaceAt(AT_FDCWD, p.c_str(), p, mode); }

Result<folder> openFolder(const fs::path& p) {
    int f = ::open(p.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (f < 0) return std::unexpected(sysError(fromPath(p)));
    return folder(f, p);
}

Result<output> replaceIn(const folder& dir, const fs::path& name, unsigned mode) {
    return replaceAt(fd(dir.h.get()), name.c_str(), dir.at / name, mode);
}


std::optional<reopened> reopen(const fs::path& p) {
    if (kindOf(p) != kind::file) return std::nullopt; // a FIFO would hold open() up
    int f = ::open(p.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (f < 0) return std::nullopt;
    output out = opener::make(f, p);
    struct stat st;
    if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode) || ::lseek(f, 0, SEEK_END) != st.st_size) return std::nullopt;
    return reopened{std::move(out), std::uint64_t(st.st_size)};
}

Result<std::optional<lock>> tryLock(const fs::path& p, bool create) {
    // O_CLOEXEC: a setup started while the lock is held must not keep it alive after we end.
    int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
    int f;
    do f = ::open(p.c_str(), flags, 0644);
    while (f < 0 && errno == EINTR);
    if (f < 0) return std::unexpected(sysError(fromPath(p)));
    lock held(f);
    int rc;
    do rc = ::flock(f, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) return held;
    if (errno == EWOULDBLOCK) return std::nullopt;
    return std::unexpected(sysError(fromPath(p)));
}

kind kindOf(const fs::path& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? kind::missing : kind::other;
    if (S_ISLNK(st.st_mode)) return kind::link;
    if (S_ISDIR(st.st_mode)) return kind::folder;
    if (S_ISREG(st.st_mode)) return kind::file;
    return kind::other;
}

Result<fs::path> resolved(const fs::path& p) {
    std::error_code ec;
    fs::path real = fs::canonical(p, ec);
    if (ec) return std::unexpected(sysError(fromPath(p), ec.value()));
    return real;
}

Result<void> makeFolder(const fs::path& p) {
    if (::mkdir(p.c_str(), 0777) == 0) return {};
    int err = errno;
    if (err == EEXIST && kindOf(p) == kind::folder) return {};
    return std::unexpected(sysError(fromPath(p), err));
}

Result<void> removeLink(const fs::path& p) {
    if (::unlink(p.c_str()) != 0) return std::unexpected(sysError(fromPath(p)));
    return {};
}

Result<void> renameOver(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(sysError(fromPath(to)));
    return {};
}

std::size_t pathLimit() { return 0; }

} // namespace ostrin::files
