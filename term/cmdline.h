// Windows command lines: joins a program path and its arguments into the one string
// CreateProcessW takes, so that the program's own splitting (the C runtime's rules)
// gives back every argument unchanged. Pure text, so it is tested on every system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace term {

// One argument, quoted as the splitting rules need: backslashes count only before a
// double quote, so those are doubled, and each double quote gets one more.
inline void appendArg(std::string& out, std::string_view a) {
    if (a.empty()) {
        out += "\"\"";
        return;
    }
    bool special = a.find_first_of("\"\\") != std::string_view::npos;
    bool space = a.find_first_of(" \t") != std::string_view::npos;
    if (!special && !space) {
        out += a;
        return;
    }
    if (!special) {
        out += '"';
        out += a;
        out += '"';
        return;
    }
    if (space) out += '"';
    std::size_t slashes = 0;
    for (char c : a) {
        if (c == '\\') {
            ++slashes;
        } else if (c == '"') {
            out.append(slashes + 1, '\\');
            slashes = 0;
        } else {
            slashes = 0;
        }
        out += c;
    }
    if (space) {
        out.append(slashes, '\\'); // so the closing quote is not taken as an escaped one
        out += '"';
    }
}

// The program path is never escaped (its backslashes are folder separators): it is
// quoted when empty, when it holds a space or control character, or when it begins
// with a quote, and any quotes in it are dropped.
inline std::string commandLine(std::string_view program, const std::vector<std::string>& args) {
    std::string out;
    bool quote = program.empty() || program.front() == '"';
    for (char c : program) quote = quote || static_cast<unsigned char>(c) <= ' ';
    if (quote) {
        out += '"';
        for (char c : program)
            if (c != '"') out += c;
        out += '"';
    } else {
        out += program;
    }
    for (const auto& a : args) {
        out += ' ';
        appendArg(out, a);
    }
    return out;
}

} // namespace term
