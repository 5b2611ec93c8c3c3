// Game detection: existence tests, the path-pattern matcher, Steam's libraries and the search.
// Every failure here means "not at that place": errors are absorbed, nothing is logged or cached,
// so a game folder that appears or vanishes is seen on the next call.
#include "detect.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "build.h"
#include "files.h"
#include "manifest.h"
#include "paths.h"
#include "platform/env.h"
#include "platform/registry.h"
#include "utf8.h"

namespace ostrin {

namespace fs = std::filesystem;

using files::fileExists;
using files::isDir;

// ---- names: UTF-8 code points and their lower case ----------------------------------------------

namespace {

// The character at s[i], advancing i. A byte that begins no valid sequence stands for itself
// above the Unicode range, so it never lower-cases and only ever equals the same byte.
char32_t nextRune(std::string_view s, std::size_t& i) {
    rune r = decodeRune(s, i);
    if (r.len == 0) return 0x110000 + static_cast<unsigned char>(s[i++]);
    i += r.len;
    return r.cp;
}

std::u32string lowerRunes(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) out.push_back(lowerRune(nextRune(s, i)));
    return out;
}

// ---- shell-style matching ------------------------------------------------------------------------

// Backslash escapes the next character except on Windows, where it separates folders.
constexpr bool escapes = !windows;

// One character of a bracket expression at p[i]; false when the pattern ends or the character may
// not stand there ("-" and "]" must be escaped).
bool classChar(const std::u32string& p, std::size_t& i, char32_t& c) {
    if (i >= p.size() || p[i] == '-' || p[i] == ']') return false;
    if (escapes && p[i] == '\\' && ++i >= p.size()) return false;
    c = p[i++];
    return true;
}

// Matches the bracket expression starting after "[" at p[i] against c; advances i past "]".
// Returns nothing when the expression is malformed.
std::optional<bool> matchClass(const std::u32string& p, std::size_t& i, char32_t c) {
    bool negated = i < p.size() && p[i] == '^';
    if (negated) ++i;
    bool hit = false;
    for (int ranges = 0;; ++ranges) {
        if (i < p.size() && p[i] == ']' && ranges > 0) {
            ++i;
            return hit != negated;
        }
        char32_t lo, hi;
        if (!classChar(p, i, lo)) return std::nullopt;
        hi = lo;
        if (i < p.size() && p[i] == '-' && !(++i, classChar(p, i, hi))) return std::nullopt;
        if (lo <= c && c <= hi) hit = true;
    }
}

// Whether the whole pattern is well formed: brackets closed, ranges complete, no dangling escape.
bool wellFormed(const std::u32string& p) {
    for (std::size_t i = 0; i < p.size();) {
        if (p[i] == '[') {
            ++i;
            if (!matchClass(p, i, 0)) return false;
        } else if (escapes && p[i] == '\\') {
            if ((i += 2) > p.size()) return false;
        } else {
            ++i;
        }
    }
    return true;
}

// "*" any run, "?" one character, "[...]" one of a set. Patterns are checked by wellFormed first.
bool match(const std::u32string& p, const std::u32string& s) {
    std::size_t pi = 0, si = 0, starP = std::u32string::npos, starS = 0;
    while (si < s.size()) {
        if (pi < p.size() && p[pi] == '*') {
            starP = ++pi, starS = si; // remember the star; first try matching it empty
            continue;
        }
        if (pi < p.size()) {
            std::size_t next = pi;
            bool ok;
            if (p[pi] == '?') {
                ok = true, ++next;
            } else if (p[pi] == '[') {
                ++next;
                ok = *matchClass(p, next, s[si]);
            } else {
                if (escapes && p[pi] == '\\') ++next;
                ok = p[next++] == s[si];
            }
            if (ok) {
                pi = next, ++si;
                continue;
            }
        }
        if (starP == std::u32string::npos) return false;
        pi = starP, si = ++starS; // let the last star swallow one more character
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

std::vector<std::string> sortedNames(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(fromPath(it->path().filename()));
    std::ranges::sort(names);
    return names;
}

void walk(const fs::path& dir, const std::vector<std::string>& segs, std::size_t i, std::vector<std::string>& out) {
    const std::string& seg = segs[i];
    std::vector<std::string> candidates;
    if (seg.find_first_of("*?[") == std::string::npos) {
        candidates.push_back(seg);
    } else {
        std::u32string pat = lowerRunes(seg);
        if (!wellFormed(pat)) return;
        for (auto& name : sortedNames(dir))
            if (match(pat, lowerRunes(name))) candidates.push_back(std::move(name));
    }
    bool last = i + 1 == segs.size();
    for (const std::string& c : candidates) {
        std::string joined = fromPath((dir / toPath(c)).lexically_normal());
        if (last) {
            if (fileExists(joined)) out.push_back(joined);
        } else if (isDir(joined)) {
            walk(toPath(joined), segs, i + 1, out);
        }
    }
}

} // namespace

std::vector<std::string> glob(const std::string& folder, const std::string& pattern) {
    std::string p = pattern;
    if constexpr (windows) std::ranges::replace(p, '\\', '/');
    std::vector<std::string> segs;
    for (std::size_t start = 0;;) {
        std::size_t slash = p.find('/', start);
        segs.push_back(p.substr(start, slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::vector<std::string> out;
    walk(toPath(folder), segs, 0, out);
    return out;
}

namespace {

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        std::size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

} // namespace

bool hasFile(const std::string& folder, const std::string& entry) {
    return std::ranges::any_of(split(entry, '|'), [&](const std::string& alt) { return !glob(folder, alt).empty(); });
}

bool manifest::isGame(const std::string& folder) const {
    if (folder.empty()) return false;
    return std::ranges::all_of(Game.Files, [&](const std::string& e) { return hasFile(folder, e); });
}

std::string manifest::filesText() const {
    std::string text;
    for (const std::string& e : Game.Files) {
        std::vector<std::u32string> seen;
        std::string phrase;
        for (const std::string& alt : split(e, '|')) {
            std::u32string low = lowerRunes(alt);
            if (std::ranges::find(seen, low) != seen.end()) continue;
            seen.push_back(low);
            phrase += (phrase.empty() ? "" : " or ") + alt;
        }
        text += (text.empty() ? "" : " and ") + phrase;
    }
    return text;
}

// ---- Steam ---------------------------------------------------------------------------------------

std::vector<std::string> vdfPaths(std::string_view t) {
    // the pattern "path"\s+"([^"]+)", scanned by hand: leftmost matches, left to right
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    std::vector<std::string> out;
    constexpr std::string_view key = "\"path\"";
    for (std::size_t i = t.find(key); i != t.npos; i = t.find(key, i + 1)) {
        std::size_t j = i + key.size(), ws = j;
        while (j < t.size() && space(t[j])) ++j;
        if (j == ws || j >= t.size() || t[j] != '"') continue;
        std::size_t end = t.find('"', j + 1);
        if (end == t.npos || end == j + 1) continue;
        std::string v(t.substr(j + 1, end - j - 1));
        std::string single;
        for (std::size_t k = 0; k < v.size(); ++k) {
            single += v[k];
            if (v[k] == '\\' && k + 1 < v.size() && v[k + 1] == '\\') ++k;
        }
        out.push_back(std::move(single));
        i = end; // the next match starts after this one
    }
    return out;
}

std::vector<std::string> steamLibraries() {
    std::vector<std::string> candidates;
    if constexpr (windows) {
        candidates = {regValue("HKCU\\Software\\Valve\\Steam\\SteamPath"),
                      regValue("HKLM\\SOFTWARE\\WOW6432Node\\Valve\\Steam\\InstallPath"),
                      "C:\\Program Files (x86)\\Steam"};
    } else if (std::string home = homeDir(); !home.empty()) {
        // where Steam keeps itself on Linux: the classic link, the XDG folder, the Flatpak sandbox
        fs::path h = toPath(home);
        for (auto rel : {".steam/steam", ".local/share/Steam", ".var/app/com.valvesoftware.Steam/.local/share/Steam"})
            candidates.push_back(fromPath(h / rel));
    }
    std::vector<std::string> libs;
    for (const std::string& c : candidates) {
        if (!isDir(c)) continue;
        libs.push_back(c);
        std::ifstream f(toPath(c) / "steamapps" / "libraryfolders.vdf", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        for (std::string& p : vdfPaths(text)) libs.push_back(std::move(p));
    }
    return libs;
}

std::pair<std::string, std::string> manifest::findGame() const {
    for (const std::string& value : Game.Registry) {
        std::string dir = regValue(value);
        if (dir.empty()) continue;
        fs::path p = toPath(dir).lexically_normal();
        if (p.has_relative_path() && !p.has_filename()) p = p.parent_path(); // the trailing separator
        if (std::string folder = fromPath(p); isGame(folder)) return {folder, "Found on this computer"};
    }
    if (!Game.Steam.empty())
        for (const std::string& lib : steamLibraries()) {
            std::string folder = fromPath(toPath(lib) / "steamapps" / "common" / toPath(Game.Steam));
            if (isGame(folder)) return {folder, "Found in your Steam library"};
        }
    return {};
}

} // namespace ostrin
