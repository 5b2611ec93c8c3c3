// A link to a folder for the length of a scope, made the way each system's tests can: a symbolic
// link on Linux; under Wine a link of the host's, which Wine shows its programs as a reparse point
// (its own CreateSymbolicLinkW reports success and makes nothing); on Windows a directory symbolic
// link, which needs developer mode or an administrator. Removed as a link at the end: Wine's own
// removal of a folder link removes the folder it leads to.
#pragma once
#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace testing_links {

class folderLink {
public:
    folderLink(const std::filesystem::path& target, const std::filesystem::path& link) : link(link) {
#ifdef _WIN32
        if (wine()) {
            std::string t = unixName(std::filesystem::absolute(target)), l = unixLink();
            made = !t.empty() && !l.empty() && hostCall(88, t.c_str(), l.c_str()) == 0; // symlink(2)
        } else {
            made = CreateSymbolicLinkW(link.c_str(), target.c_str(),
                                       SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
                   GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
        }
#else
        std::error_code ec;
        std::filesystem::create_directory_symlink(target, link, ec);
        made = !ec;
#endif
    }
    ~folderLink() {
        if (!made) return;
#ifdef _WIN32
        if (wine())
            hostCall(87, unixLink().c_str(), nullptr); // unlink(2)
        else
            RemoveDirectoryW(link.c_str());
#else
        std::error_code ec;
        std::filesystem::remove(link, ec);
#endif
    }
    folderLink(const folderLink&) = delete;
    folderLink& operator=(const folderLink&) = delete;
    explicit operator bool() const { return made; }

private:
    std::filesystem::path link;
    bool made = false;

#ifdef _WIN32
    using toUnix = char*(__cdecl*)(const wchar_t*);
    static toUnix wine() {
        return reinterpret_cast<toUnix>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    }
    static std::string unixName(const std::filesystem::path& p) {
        char* u = wine()(p.c_str());
        std::string s = u ? u : "";
        if (u) HeapFree(GetProcessHeap(), 0, u);
        return s;
    }
    // The link's own name on the host (its folder's name resolved, the link's kept).
    std::string unixLink() const {
        std::string dir = unixName(std::filesystem::absolute(link).parent_path());
        return dir.empty() ? dir : dir + "/" + link.filename().string();
    }
    // Under Wine the test is a Linux process, and the host's system calls are one instruction away.
    static long hostCall(long number, const char* a, const char* b) {
        long rc;
        asm volatile("syscall" : "=a"(rc) : "a"(number), "D"(a), "S"(b) : "rcx", "r11", "memory");
        return rc;
    }
#endif
};

} // namespace testing_links
