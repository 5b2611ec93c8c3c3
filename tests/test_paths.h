// Where a test finds the fixtures and the build's other programs, which it names by their
// compiled-in paths (the source and build folders of the Linux machine that built it). Run from the
// Windows test kit, whose run-tests.cmd names the kit's folder in OSTRIN_TEST_KIT, they are the
// kit's own: fixtures\… and the programs in bin\. Under Wine from the build, the host's paths as
// Wine spells them; on Linux, the paths as they are.
#pragma once
#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

#include "tests/wine_path.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace testing_paths {

#ifdef _WIN32
// The kit's folder in UTF-8, ending in a backslash; empty outside a kit. Read wide: the kit may
// be unpacked anywhere, under a name in any script.
inline std::string kitFolder() {
    std::wstring w(32767, L'\0');
    DWORD n = GetEnvironmentVariableW(L"OSTRIN_TEST_KIT", w.data(), DWORD(w.size()));
    if (n == 0 || n >= w.size()) return {};
    int m = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(n), nullptr, 0, nullptr, nullptr);
    std::string s(m, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(n), s.data(), m, nullptr, nullptr);
    if (!s.ends_with('\\')) s += '\\';
    return s;
}
#endif

// Wine's ntdll has an export of its own; used only to choose what a test can expect, and to skip
// what only a throwaway Wine prefix may do (the registry, the real desktop) on a real machine.
inline bool underWine() {
#ifdef _WIN32
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

// A compiled-in path as this run finds it, in UTF-8.
inline std::string local(std::string compiled) {
#ifdef _WIN32
    if (std::string kit = kitFolder(); !kit.empty()) {
        constexpr std::string_view fixtures = "/tests/fixtures";
        std::size_t at = compiled.find(fixtures);
        std::size_t end = at + fixtures.size();
        std::string inKit = at != std::string::npos && (end == compiled.size() || compiled[end] == '/')
                                ? "fixtures" + compiled.substr(end)
                                : "bin/" + compiled.substr(compiled.rfind('/') + 1);
        std::ranges::replace(inKit, '/', '\\');
        return kit + inKit;
    }
    return winePath(compiled);
#else
    return compiled;
#endif
}

inline std::filesystem::path localPath(std::string compiled) {
    std::string s = local(std::move(compiled));
    return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

} // namespace testing_paths
