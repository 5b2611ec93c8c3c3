// The cleaner's four rules written as regular expressions and run by RE2 over bytes.
// It is the reference the hand-written passes are checked against, and the regex
// figure of the benchmark; the product never uses it.
#pragma once

#include <algorithm>
#include <string>

#include <re2/re2.h>

#include "term/term.h"

namespace cleanRegex {

inline RE2::Options bytes() {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1); // a byte is a character, as in the stream
    o.set_log_errors(false);
    return o;
}

// Replaces every match of re in s, left to right without overlaps, by with(groups).
// None of the patterns matches empty text.
template <class With> std::string replaceAll(const RE2& re, const std::string& s, With with) {
    std::string out;
    out.reserve(s.size());
    re2::StringPiece in(s), m[2];
    std::size_t pos = 0;
    while (pos < s.size() && re.Match(in, pos, s.size(), RE2::UNANCHORED, m, 2)) {
        std::size_t at = m[0].data() - s.data();
        out.append(s, pos, at - pos);
        with(m, out);
        pos = at + m[0].size();
    }
    if (pos < s.size()) out.append(s, pos);
    return out;
}

inline std::string Clean(const std::string& s) {
    static const RE2 cursorRight(R"(\x1b\[(\d*)C)", bytes());
    static const RE2 toLineStart(R"(\x1b\[\d+;1H)", bytes());
    static const RE2 escapes(
        R"(\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[()*+][ -~]|\x1b[0-9<=>@-Z\\^_a-~])", bytes());
    static const RE2 crlf("\r\n", bytes());
    std::string t = replaceAll(cursorRight, s, [](re2::StringPiece* m, std::string& out) {
        // No digits, or more than a signed 64-bit number holds: one space. At most the
        // terminal's width.
        long long n = 1;
        if (!m[1].empty() && !RE2::FullMatch(m[1], R"((\d+))", &n)) n = 1;
        out.append(static_cast<std::size_t>(std::min<long long>(n, term::columns)), ' ');
    });
    t = replaceAll(toLineStart, t, [](re2::StringPiece*, std::string& out) { out += '\n'; });
    t = replaceAll(escapes, t, [](re2::StringPiece*, std::string&) {});
    return replaceAll(crlf, t, [](re2::StringPiece*, std::string& out) { out += '\n'; });
}

} // namespace cleanRegex
