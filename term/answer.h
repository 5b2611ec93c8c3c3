// The runners' answers to what a program asks its terminal. A program (or the Windows
// pseudo console itself, at start) may write a query and wait for the terminal's reply on
// its input: nobody else would answer, so the runner does, from the output it reads.
// Answered: device attributes (ESC [ c, ESC [ 0 c) and the cursor position (ESC [ 6 n).
// Internal to term; the queries stay in the output, where the Cleaner takes them out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "term/term.h"

namespace term {

// VT100 with the advanced video option: the reply xterm gives in its VT100 mode, the
// one every asker knows, and it claims no feature beyond colours and attributes.
inline constexpr std::string_view deviceAttributes = "\x1b[?1;2c";

// The cursor is not tracked: the runner never draws the screen. The last row, column 1 is
// where a log's next line begins, so a program that asks whether it stands at the start of
// a line (to add a line break first) or how far it may scroll gets a true-enough answer.
inline const std::string cursorPosition = "\x1b[" + std::to_string(rows) + ";1R";

// Finds the queries in an output stream that arrives in pieces of any size. An escape
// sequence begun at the end of one piece is held back (its bytes only: the piece itself
// goes on unchanged) and read again with the next, so a query cut in two is answered once.
// One per stream, used by one thread at a time.
class Answerer {
public:
    // The replies to the queries that piece completes, in their order; empty when none.
    std::string Answer(std::string_view piece) {
        std::string_view s = piece;
        if (!tail.empty()) {
            tail.append(piece);
            s = tail;
        }
        std::string replies, rest;
        std::size_t i = 0;
        while ((i = s.find('\x1b', i)) != std::string_view::npos) {
            std::size_t end = sequenceEnd(s, i);
            if (end == std::string_view::npos) {
                // Unfinished: wait for the rest, unless it is too long to be a query.
                if (s.size() - i <= maxHeld) rest.assign(s.substr(i));
                break;
            }
            std::string_view seq = s.substr(i, end - i);
            if (seq == "\x1b[c" || seq == "\x1b[0c")
                replies += deviceAttributes;
            else if (seq == "\x1b[6n")
                replies += cursorPosition;
            i = end > i + 1 ? end : i + 1;
        }
        tail = std::move(rest);
        return replies;
    }

private:
    static constexpr std::size_t maxHeld = 32; // a query with room to spare for parameters

    // Where the escape sequence at s[i] ends (one past its last byte), or npos when s ends
    // before it does. Only control sequences (ESC [) are read through to their final byte;
    // any other escape ends after ESC, which is enough, as none of them is a query.
    // A control sequence is ESC [, parameter bytes 0x30-0x3F, intermediate bytes
    // 0x20-0x2F, one final byte 0x40-0x7E. Any other byte breaks it off where it stands,
    // and the scan goes on from that byte (which may be the ESC of the next sequence).
    static std::size_t sequenceEnd(std::string_view s, std::size_t i) {
        if (i + 1 >= s.size()) return std::string_view::npos;
        if (s[i + 1] != '[') return i + 1;
        std::size_t j = i + 2;
        while (j < s.size() && s[j] >= 0x30 && s[j] <= 0x3f) ++j;
        while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x2f) ++j;
        if (j >= s.size()) return std::string_view::npos;
        return s[j] >= 0x40 && s[j] <= 0x7e ? j + 1 : j;
    }

    std::string tail; // an unfinished escape sequence from the end of the last piece
};

} // namespace term
