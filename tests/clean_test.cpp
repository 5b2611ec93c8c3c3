// Tests of the terminal cleaner on every system: the rules on chosen cases, and streamed
// cleaning against one-shot cleaning on captured output split at every place. The checks
// against the regex reference are in clean_regex_test.cpp.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "term/term.h"
#include "tests/clean_cases.h"
#include "tests/test_files.h"
#include "tests/test_paths.h"

namespace {

// Cleans s through a Cleaner in the given piece sizes (cycled), then flushes.
std::string streamed(const std::string& s, const std::vector<std::size_t>& sizes) {
    term::Cleaner c;
    std::string out;
    for (std::size_t i = 0, k = 0; i < s.size(); ++k) {
        std::size_t n = std::min(sizes[k % sizes.size()], s.size() - i);
        out += c.Clean(std::string_view(s).substr(i, n));
        i += n;
    }
    return out + c.Flush();
}

// Whether s ends with the first bytes of a UTF-8 character whose rest is missing.
bool endsInCharacter(const std::string& s) {
    for (std::size_t back = 1; back <= 4 && back <= s.size(); ++back) {
        unsigned char c = s[s.size() - back];
        if ((c & 0xc0) == 0x80) continue;
        std::size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
        return len > back;
    }
    return false;
}

// ---------------------------------------------------------------------------
// One-shot cleaning
// ---------------------------------------------------------------------------

// The rules on the cases that show each of them, and their order.
TEST(cleanRules, table) {
    for (const auto& c : cleanCases::rules()) EXPECT_EQ(term::Clean(c.in), c.want) << c.what;
}

// ---------------------------------------------------------------------------
// Streaming
// ---------------------------------------------------------------------------

struct Split {
    const char* what;
    std::vector<std::string> pieces;
    std::string want;
};

// Pieces that end inside something the next piece completes.
TEST(cleanStream, heldBack) {
    const std::vector<Split> cases = {
        {"colour split in its parameters", {"ab\x1b[3", "2mcd"}, "abcd"},
        {"CR then LF", {"a\r", "\nb"}, "a\nb"},
        {"two-byte character split", {"x\xc3", "\xa9y"}, "x\xc3\xa9y"},
        {"three-byte character split twice", {"\xe2", "\x96", "\x88"}, "\xe2\x96\x88"},
        {"charset designation split", {"x\x1b(", "By"}, "xy"},
        {"lone ESC at the end", {"x\x1b", "[0my"}, "xy"},
        {"title split before BEL", {"\x1b]0;tit", "le\x07z"}, "z"},
        // A full-screen program's end: the CR, then sequences, then the column-1 move.
        {"CR and sequences, then the move", {"prompt\r\x1b[J\x1b[?25h", "\x1b[50;1H"}, "prompt\n"},
        {"CR and sequences, the move split", {"prompt\r\x1b[J\x1b[50;", "1H$ "}, "prompt\n$ "},
        {"CR and a sequence, then LF", {"a\r\x1b[K", "\nb"}, "a\nb"},
        // A title ended by ESC \, split between the two.
        {"title split inside its ESC backslash", {"\x1b]0;build\x1b", "\\ok"}, "ok"},
        {"hyperlink split inside its ESC backslash", {"\x1b]8;;file:///x\x1b", "\\x"}, "x"},
        {"CR inside a title ended right after", {"\x1b]0;a\r\x1b", "\\b"}, "b"},
        {"CR inside a title that ends the piece", {"\x1b]0;a\r\x1b\\", "b"}, "b"},
        // What Flush does with what is held back at the end of the stream.
        {"flush drops an unfinished sequence", {"ab\x1b[3"}, "ab"},
        {"flush drops a final CR", {"50%\r"}, "50%"},
        {"flush drops a final CR behind sequences", {"a\r\x1b[K"}, "a"},
        {"flush keeps a column-1 move behind a CR", {"a\r\x1b[K\x1b[50;1H"}, "a\n"},
        {"flush drops an unterminated title", {"a\x1b]0;x\x1b"}, "a"},
        {"flush passes a cut character on", {"a\xc3"}, "a\xc3"},
    };
    for (const auto& c : cases) {
        term::Cleaner cl;
        std::string out;
        for (const auto& p : c.pieces) {
            std::string got = cl.Clean(p);
            // Whatever a piece gives is final: no character comes out cut in two.
            EXPECT_FALSE(endsInCharacter(got)) << c.what;
            out += got;
        }
        out += cl.Flush();
        EXPECT_EQ(out, c.want) << c.what;
        EXPECT_TRUE(cl.Flush().empty()) << c.what;
    }
}

// An escape sequence still open 256 bytes after its ESC is given up and shows as text,
// so the held-back end stays small.
TEST(cleanStream, longSequencePassesOn) {
    term::Cleaner c;
    std::string title = "\x1b]0;" + std::string(300, 't');
    std::string got = c.Clean(title);
    EXPECT_EQ(got, title);
    EXPECT_EQ(c.Clean("\x07z"), "\x07z");
    // A 100 KB title without an end, in 4096-byte pieces, comes through as text.
    std::string big = "\x1b]0;" + std::string(100000, 'x');
    EXPECT_EQ(streamed(big, {4096}), big);
    EXPECT_EQ(term::Clean(big), big);
}

// Captured output of real programs, split at every place in two, and in pieces of
// random sizes down to one byte, gives what one-shot cleaning gives.
TEST(cleanStream, capturesSplitAnywhere) {
    std::mt19937 rng(7);
    for (const char* name : {"gcc.txt", "htop.txt", "top.txt", "progress.txt"}) {
        std::string s = testing_files::readFile(testing_paths::localPath(OSTRIN_TERM_FIXTURES) / name);
        ASSERT_FALSE(s.empty()) << name;
        std::string want = cleanCases::asStream(s);
        for (std::size_t cut = 0; cut <= s.size(); ++cut) {
            term::Cleaner c;
            std::string out = c.Clean(std::string_view(s).substr(0, cut));
            out += c.Clean(std::string_view(s).substr(cut));
            out += c.Flush();
            ASSERT_EQ(out, want) << name << " cut at " << cut;
        }
        EXPECT_EQ(streamed(s, {1}), want) << name;
        for (int round = 0; round < 50; ++round) {
            std::vector<std::size_t> sizes(16);
            for (auto& n : sizes) n = std::uniform_int_distribution<std::size_t>(1, round % 2 ? 8 : 600)(rng);
            ASSERT_EQ(streamed(s, sizes), want) << name;
        }
    }
}

// Random streams of well-formed terminal output: streamed equals one-shot for any
// piece sizes, as long as the stream ends outside a sequence and a line.
TEST(cleanStream, randomSameAsWhole) {
    std::mt19937 rng(99);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    const std::vector<std::string> tokens = {
        "text ",
        "x",
        "\r",
        "\n",
        "\r\n",
        "\t",
        "caf\xc3\xa9",
        "\xe2\x96\x88",
        "\xf0\x9f\x99\x82",
        "\x07",
        "\x1b[0m",
        "\x1b[1;31m",
        "\x1b[38;5;208m",
        "\x1b[?25l",
        "\x1b[?25h",
        "\x1b[2J",
        "\x1b[K",
        "\x1b[J",
        "\x1b[5C",
        "\x1b[C",
        "\x1b[0C",
        "\x1b[12;1H",
        "\x1b[50;1H",
        "\x1b[3;7H",
        "\x1b[H",
        "\x1b[1 q",
        "\x1b]0;title\x07",
        "\x1b]0;title\x1b\\",
        "\x1b]8;;file:///a\x1b\\",
        "\x1b(B",
        "\x1b)0",
        "\x1b=",
        "\x1b>",
        "\x1b"
        "7",
        "\x1b"
        "8",
        "\x1b"
        "c",
        "\x1b]0;" + std::string(200, 'w') + "\x07",
        "\r\x1b[J\x1b[?25h\x1b[50;1H",
    };
    for (int round = 0; round < 3000; ++round) {
        std::string s;
        for (std::size_t i = pick(60); i > 0; --i) s += tokens[pick(tokens.size())];
        s += "end\n";
        std::vector<std::size_t> sizes(8);
        for (auto& n : sizes) n = 1 + pick(round % 3 == 0 ? 3 : 300);
        ASSERT_EQ(streamed(s, sizes), term::Clean(s)) << testing::PrintToString(s);
    }
}

} // namespace
