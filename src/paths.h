// Texts are UTF-8 everywhere in the program; these convert at the file-system boundary, so that a
// non-ASCII folder survives on Windows, where a narrow path would go through the ANSI code page.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace ostrin {

inline std::filesystem::path toPath(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string fromPath(const std::filesystem::path& p) {
    std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

} // namespace ostrin
