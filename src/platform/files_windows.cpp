// The file layer on Windows: wide Win32 calls on \\?\ paths.
//
// The contracts relied on (Microsoft's documentation of each call):
// - CreateFileW with CREATE_NEW fails with ERROR_FILE_EXISTS when the name exists, and with
//   CREATE_ALWAYS opens the file from empty; on a \\?\ path neither applies the 260-character limit
//   nor reads device names (NUL, COM1) or trailing dots as anything but the name.
// - A \\?\ path is passed to the file system as it is: it must be absolute, with backslashes and no
//   "." or ".." parts, which GetFullPathNameW makes of any path first.
// - GetFileAttributesW reports FILE_ATTRIBUTE_REPARSE_POINT for symbolic links and junctions
//   alike, on the link itself; opening with FILE_FLAG_BACKUP_SEMANTICS (needed for folders)
//   follows them, and GetFinalPathNameByHandleW names where the handle ended up.
// - A folder link is removed with RemoveDirectoryW, a file link with DeleteFileW; neither touches
//   what the link leads to.
// - MoveFileExW with MOVEFILE_REPLACE_EXISTING fails with a sharing violation (or access denied)
//   while another process holds the target open without FILE_SHARE_DELETE, as scanners and the
//   search indexer briefly do.
// - CreateFileW with OPEN_EXISTING fails when the name does not exist; FILE_FLAG_OPEN_REPARSE_POINT
//   opens a reparse point itself rather than what it leads to.
#include <windows.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "files.h"
#include "paths.h"
#include "platform/winsys.h"

namespace ostrin::files {

namespace {

constexpr DWORD diskQuotaExceeded = 1295; // ERROR_DISK_QUOTA_EXCEEDED, which mingw-w64's headers lack

Error sysError(const std::string& label, DWORD code = GetLastError()) {
    Error e(label + ": " + win::errorText(code));
    e.diskFull = code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL || code == diskQuotaExceeded;
    return e;
}

HANDLE handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// p as a \\?\ path: absolute, backslashes, no "." or ".." parts. Paths that already name a device
// or a \\?\ path are left as they are.
std::wstring longForm(const fs::path& p) {
    std::wstring w = p.native();
    for (wchar_t& c : w)
        if (c == L'/') c = L'\\';
    if (w.starts_with(L"\\\\?\\") || w.starts_with(L"\\\\.\\")) return w;
    std::optional<std::wstring> made = win::fullPath(w);
    if (!made) return w;
    const std::wstring& full = *made;
    if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2); // \\server\share
    return L"\\\\?\\" + full;
}

} // namespace

void ownedHandle::reset() {
    if (v != none) CloseHandle(handle(std::exchange(v, none)));
}

Result<void> output::write(std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD put = 0;
        DWORD n = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!WriteFile(handle(h.get()), bytes.data(), n, &put, nullptr)) return std::unexpected(sysError(label));
        bytes.remove_prefix(put);
    }
    return {};
}

Result<void> output::rewind() {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(handle(h.get()), zero, nullptr, FILE_BEGIN) || !SetEndOfFile(handle(h.get())))
        return std::unexpected(sysError(label));
    return {};
}

Result<void> output::close() {
    if (!CloseHandle(handle(h.release()))) return std::unexpected(sysError(label));
    return {};
}

Result<std::optional<output>> createNew(const fs::path& p) {
    HANDLE f = CreateFileW(longForm(p).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) return std::nullopt;
        return std::unexpected(sysError(fromPath(p), e));
    }
    return output(reinterpret_cast<std::intptr_t>(f), fromPath(p));
}

Result<output> replace(const fs::path& p, unsigned) {
    // A new name, the common case of a fresh tree, in one call: CREATE_NEW fails on any name that
    // exists, a link included, which then takes the longer way.
    std::wstring at = longForm(p);
    HANDLE made = CreateFileW(at.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (made != INVALID_HANDLE_VALUE) return output(reinterpret_cast<std::intptr_t>(made), fromPath(p));
    if (DWORD e = GetLastError(); e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS)
        return std::unexpected(sysError(fromPath(p), e));
    if (kindOf(p) == kind::link)
        if (auto r = removeLink(p); !r) return std::unexpected(r.error());
    HANDLE f = CreateFileW(at.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) return std::unexpected(sysError(fromPath(p)));
    return output(reinterpret_cast<std::intptr_t>(f), fromPath(p));
}

Result<folder> openFolder(const fs::path& p) {
    // Without FILE_SHARE_DELETE no one can open the folder for deletion, which a rename needs too,
    // while this handle is open; FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, found below.
    HANDLE f = CreateFileW(longForm(p).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (f == INVALID_HANDLE_VALUE) return std::unexpected(sysError(fromPath(p)));
    folder held(reinterpret_cast<std::intptr_t>(f), p);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(f, &info)) return std::unexpected(sysError(fromPath(p)));
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::unexpected(sysError(fromPath(p), ERROR_DIRECTORY));
    return held;
}

Result<output> replaceIn(const folder& dir, const fs::path& name, unsigned mode) {
    // Win32 makes files by path only; the held folder keeps that path naming it
    return replace(dir.at / name, mode);
}

// An output for a file opened here, for the functions that are not output's friends.
struct opener {
    static output make(HANDLE f, const fs::path& p) { return output(reinterpret_cast<std::intptr_t>(f), fromPath(p)); }
};

std::optional<reopened> reopen(const fs::path& p) {
    if (kindOf(p) != kind::file) return std::nullopt;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link made since the check itself, never where it leads;
    // without FILE_FLAG_BACKUP_SEMANTICS a folder does not open at all
    HANDLE f = CreateFileW(longForm(p).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (f == INVALID_HANDLE_VALUE) return std::nullopt;
    output out = opener::make(f, p);
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER size, zero{};
    if (!GetFileInformationByHandle(f, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        !GetFileSizeEx(f, &size) || !SetFilePointerEx(f, zero, nullptr, FILE_END))
        return std::nullopt;
    return reopened{std::move(out), std::uint64_t(size.QuadPart)};
}

Result<std::optional<lock>> tryLock(const fs::path& p, bool create) {
    if (kindOf(p) == kind::link) return fail(fromPath(p) + ": a link stands where the lock file goes");
    // dwShareMode 0: while this handle is open every other CreateFileW of the file fails with
    // ERROR_SHARING_VIOLATION; the system closes it when the process ends. No security attributes:
    // the handle is not inheritable, so a setup started meanwhile does not hold it.
    HANDLE f =
        CreateFileW(longForm(p).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        if (e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION) return std::nullopt;
        return std::unexpected(sysError(fromPath(p), e));
    }
    return lock(reinterpret_cast<std::intptr_t>(f));
}

kind kindOf(const fs::path& p) {
    DWORD a = GetFileAttributesW(longForm(p).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? kind::missing : kind::other;
    }
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) return kind::link;
    if (a & FILE_ATTRIBUTE_DIRECTORY) return kind::folder;
    return kind::file;
}

Result<fs::path> resolved(const fs::path& p) {
    win::Handle f(CreateFileW(longForm(p).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!f) return std::unexpected(sysError(fromPath(p)));
    std::wstring out(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetFinalPathNameByHandleW(f.get(), out.data(), DWORD(out.size()), FILE_NAME_NORMALIZED);
        if (n == 0) return std::unexpected(sysError(fromPath(p)));
        if (n < out.size()) {
            out.resize(n);
            return fs::path(out);
        }
        out.resize(n); // n is the size needed, its NUL included
    }
}

Result<void> makeFolder(const fs::path& p) {
    if (CreateDirectoryW(longForm(p).c_str(), nullptr)) return {};
    DWORD e = GetLastError();
    if (e == ERROR_ALREADY_EXISTS && kindOf(p) == kind::folder) return {};
    return std::unexpected(sysError(fromPath(p), e));
}

Result<void> removeLink(const fs::path& p) {
    std::wstring w = longForm(p);
    DWORD a = GetFileAttributesW(w.c_str());
    bool ok = a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(w.c_str())
                                                                             : DeleteFileW(w.c_str());
    if (!ok) return std::unexpected(sysError(fromPath(p)));
    return {};
}

Result<void> renameOver(const fs::path& from, const fs::path& to) {
    std::wstring f = longForm(from), t = longForm(to);
    for (int tries = 1;; ++tries) {
        if (MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
        DWORD e = GetLastError();
        bool held = e == ERROR_SHARING_VIOLATION || e == ERROR_ACCESS_DENIED || e == ERROR_LOCK_VIOLATION;
        if (!held || tries == 10) return std::unexpected(sysError(fromPath(to), e));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::size_t pathLimit() {
    DWORD on = 0, size = sizeof on;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\FileSystem", L"LongPathsEnabled",
                     RRF_RT_REG_DWORD, nullptr, &on, &size) == ERROR_SUCCESS &&
        on == 1)
        return 0;
    return MAX_PATH - 1;
}

} // namespace ostrin::files
