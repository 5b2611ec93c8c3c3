// Texts are UTF-8 everywhere in the program; these convert at the file-system boundary, so that a
// non-ASCII folder survives on Windows, where a narrow path would go through the ANSI code page.
// Neither ever throws: text that is not UTF-8 (a Steam file, a cut dialog answer) becomes a path
// with U+FFFD in it on Windows, which names nothing and so reads as absent; elsewhere a path is its
// bytes, exactly.
#pragma once
#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

#include "utf8.h"

namespace ostrin {

// The library converts a char8_t path with a converter that throws on invalid text, so the wide form
// is made here.
inline constexpr bool widePaths = std::is_same_v<std::filesystem::path::value_type, wchar_t>;

inline std::filesystem::path toPath(std::string_view utf8) {
    using native = std::filesystem::path::string_type;
    if constexpr (widePaths) {
        std::u16string w = utf16Of(utf8);
        return std::filesystem::path(native(w.begin(), w.end()));
    } else {
        return std::filesystem::path(native(utf8.begin(), utf8.end()));
    }
}

// On Windows every "/" becomes "\\": a path joined from one with forward slashes (Steam writes its
// own so) would otherwise reach the screen and the setup with both kinds, and there "/" is never
// part of a name.
inline std::string fromPath(const std::filesystem::path& p) {
    const auto& n = p.native(); // both branches must compile for either kind of path
    if constexpr (widePaths) {
        std::string s = utf8Of(std::u16string(n.begin(), n.end()));
        std::ranges::replace(s, '/', '\\');
        return s;
    } else {
        return std::string(n.begin(), n.end());
    }
}

} // namespace ostrin
