// Text character by character, for the few places that need it (case-insensitive name matching,
// JSON escaping, the build's output lines): strict UTF-8 decoding and encoding, and the Unicode
// simple case mappings.
#pragma once
#include <string>
#include <string_view>

namespace ostrin {

struct rune {
    char32_t cp = 0;
    int len = 0; // bytes taken; 0 when s[i] begins no valid sequence
};

// The character at s[i]. Overlong forms, surrogates, values above U+10FFFF and cut sequences are
// invalid (len 0).
inline rune decodeRune(std::string_view s, std::size_t i) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = at(i);
    if (c < 0x80) return {c, 1};
    int n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return {};
    // the second byte's range depends on the first, which rules out overlongs and surrogates
    unsigned char lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    if (at(i + 1) < lo || at(i + 1) > hi) return {};
    char32_t cp = c & (0x7F >> n);
    for (int k = 1; k < n; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) return {};
        cp = cp << 6 | (at(i + k) & 0x3F);
    }
    return {cp, n};
}

// Appends the UTF-8 form of a character.
inline void appendRune(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | cp >> 6), out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | cp >> 12), out += char(0x80 | (cp >> 6 & 0x3F)), out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | cp >> 18), out += char(0x80 | (cp >> 12 & 0x3F)), out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Whether all of s is valid UTF-8.
inline bool isUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        int n = decodeRune(s, i).len;
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// UTF-16 form of UTF-8 text; each byte that begins no valid sequence becomes U+FFFD.
inline std::u16string utf16Of(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        rune r = decodeRune(s, i);
        char32_t cp = r.len ? r.cp : 0xFFFD;
        i += r.len ? r.len : 1;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10)), out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

// UTF-8 form of UTF-16 text; a lone surrogate becomes U+FFFD.
inline std::string utf8Of(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        appendRune(out, c);
    }
    return out;
}

// s without the ASCII white space at both ends.
inline std::string_view trimmed(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// The simple (one character to one character) lower- and upper-case mappings; characters without
// one map to themselves.
char32_t lowerRune(char32_t cp);
char32_t upperRune(char32_t cp);

} // namespace ostrin
