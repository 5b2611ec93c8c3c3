// Values fixed when the program is built, and the files compiled into it.
// They live in a small per-program data library (see ostrin_embed in src/CMakeLists.txt), so a test
// program can carry a fixture manifest or point the hosts at a local server.
#pragma once
#include <string_view>

namespace ostrin {

// The running system; shared code branches on it, system-only code lives in *_windows / *_posix files.
#ifdef _WIN32
inline constexpr bool windows = true;
#else
inline constexpr bool windows = false;
#endif
inline constexpr std::string_view osName = windows ? "windows" : "linux";
#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view archName = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view archName = "arm64";
#else
inline constexpr std::string_view archName = "unknown";
#endif

extern const std::string_view version; // the launcher's release tag, "dev" in local builds
extern const std::string_view commit;  // the game repository's revision this launcher was built from
extern const std::string_view all;     // "true": the all-games mode is the default
extern const std::string_view webHost; // archives of repositories
extern const std::string_view apiHost; // the REST API
extern const std::string_view rawHost; // raw files of a repository

std::string_view launcherJSON();     // the one-game manifest
std::string_view catalogJSON();      // the catalogue of all games
std::string_view fontData(int kind); // TrueType data: 0 regular, 1 bold, 2 monospaced

} // namespace ostrin
