// What the cleaner's tests share: the rules' table of chosen cases. The portable tests check the
// cleaner against it on every system; the regex reference is checked against it where RE2 is built
// (Linux).
#pragma once

#include <string>
#include <vector>

#include "term/term.h"

namespace cleanCases {

struct Case {
    const char* what;
    std::string in, want;
};

// The rules on the cases that show each of them, and their order.
inline const std::vector<Case>& rules() {
    static const std::vector<Case> cases = {
        {"colours go", "\x1b[0m\x1b[38;5;208mwarn\x1b[0m", "warn"},
        {"cursor hide and clear go", "\x1b[?25l\x1b[2Ja\x1b[K", "a"},
        {"cursor forward gives spaces", "a\x1b[5Cb\x1b[Cc\x1b[0Cd", "a     b cd"},
        {"forward too large for a number gives one space", "a\x1b[99999999999999999999Cb", "a b"},
        {"forward is capped at the terminal width", "\x1b[100000C|", std::string(250, ' ') + "|"},
        {"forward with leading zeros", "\x1b[0003C|", "   |"},
        {"column 1 of a row is a line feed", "a\x1b[12;1Hb", "a\nb"},
        {"other positions go", "a\x1b[12;5Hb\x1b[Hc\x1b[;1Hd", "abcd"},
        {"title ended by BEL", "\x1b]0;make: building\x07ok", "ok"},
        {"title ended by ESC backslash", "\x1b]0;title\x1b\\ok", "ok"},
        {"hyperlink with ESC backslash", "\x1b]8;;file:///a.c\x1b\\a.c\x1b]8;;\x1b\\:", "a.c:"},
        {"charset designation", "\x1b(Bx\x1b)0y", "xy"},
        {"two-byte escapes",
         "\x1b=\x1b>\x1b"
         "7a\x1b"
         "8\x1b\\\x1b"
         "c",
         "a"},
        {"CR LF becomes LF, a lone CR stays", "50%\r60%\r\n", "50%\r60%\n"},
        {"tab, BEL and other controls stay", "a\tb\x07\x01", "a\tb\x07\x01"},
        {"an ESC that begins nothing stays with what follows", "a\x1b!b\x1b`c\x1b", "a\x1b!b\x1b`c\x1b"},
        {"an unfinished sequence at the end stays", "ab\x1b[3", "ab\x1b[3"},
        {"an unterminated title stays as text", "\x1b]0;t\x1b[mx", "\x1b]0;tx"},
        {"ESC[ followed by a non-final byte is no sequence", "\x1b[1\x80", "\x1b[1\x80"},
        {"UTF-8 passes unchanged", "caf\xc3\xa9 \xe2\x96\x88", "caf\xc3\xa9 \xe2\x96\x88"},
        // The passes in order: an earlier one makes what a later one sees.
        {"erased forward joins a column-1 move", "\x1b[1\x1b[0C;1H", "\n"},
        {"spaces from forward are intermediate bytes", "\x1b[\x1b[2Cm", ""},
        {"escapes between CR and LF go first", "a\r\x1b[J\x1b[?25h\nb", "a\nb"},
        {"full-screen end: CR then a column-1 move", "$ \r\x1b[J\x1b[50;1H", "$ \n"},
        {"a line feed from a column-1 move inside a title", "\x1b]0;a\x1b[5;1Hb\x07z", "z"},
    };
    return cases;
}

// What a whole stream gives through a Cleaner: Clean's text, less the final carriage
// return that Flush drops (the stream must not end inside an escape sequence).
inline std::string asStream(const std::string& s) {
    std::string t = term::Clean(s);
    if (t.ends_with('\r')) t.pop_back();
    return t;
}

} // namespace cleanCases
