// Tests of the terminal cleaner: the rules on chosen cases, the hand-written passes
// against a regex version of the same rules, and streamed cleaning against one-shot
// cleaning on captured output split at every place.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench/clean_regex.h"
#include "term/term.h"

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

// What a whole stream gives through a Cleaner: Clean's text, less the final carriage
// return that Flush drops (the stream must not end inside an escape sequence).
std::string asStream(const std::string& s) {
    std::string t = term::Clean(s);
    if (t.ends_with('\r')) t.pop_back();
    return t;
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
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

std::string repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

// ---------------------------------------------------------------------------
// One-shot cleaning
// ---------------------------------------------------------------------------

struct Case {
    const char* what;
    std::string in, want;
};

// The rules on the cases that show each of them, and their order.
TEST(cleanRules, table) {
    const std::vector<Case> cases = {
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
    for (const auto& c : cases) {
        EXPECT_EQ(term::Clean(c.in), c.want) << c.what;
        EXPECT_EQ(cleanRegex::Clean(c.in), c.want) << "reference: " << c.what;
    }
}

// The hand-written passes match exactly what the patterns match, on random text made
// of the bytes that matter and on hostile shapes.
TEST(cleanRules, sameAsRegex) {
    std::mt19937 rng(20261215);
    const std::string alphabet = "\x1b\x1b\x1b\x1b[[[]]]()*+;;012345679CCHH1mJ?\x07\\\r\r\n\n a~`!\x7f\x80\xc3\xff\t";
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    for (int round = 0; round < 20000; ++round) {
        std::string s;
        std::size_t len = pick(80);
        for (std::size_t i = 0; i < len; ++i) s += alphabet[pick(alphabet.size())];
        ASSERT_EQ(term::Clean(s), cleanRegex::Clean(s)) << "input: " << testing::PrintToString(s);
    }
    const std::vector<std::string> hostile = {
        "\x1b]" + std::string(100000, 'a'),      // a title that never ends
        repeat("\x1b]", 20000),                  // openers only
        "\x1b[" + std::string(50000, '1') + "C", // a huge count
        "\x1b[" + std::string(50000, ';') + "m", // long parameters
        repeat("\x1b", 50000),                   // ESC after ESC
        repeat("\r", 30000) + "\n",              // CR run
        repeat("\x1b]0;t\x1b[0C\x1b\\", 3000),   // passes feeding each other
        repeat("\x1b[1\x1b[0C;1H\r\x1b[J\n", 3000),
    };
    for (const auto& s : hostile) ASSERT_EQ(term::Clean(s), cleanRegex::Clean(s)) << s.substr(0, 40);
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
        std::string s = readFile(std::string(OSTRIN_TERM_FIXTURES) + "/" + name);
        ASSERT_FALSE(s.empty()) << name;
        std::string want = asStream(s);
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

// ---------------------------------------------------------------------------
// The filter program
// ---------------------------------------------------------------------------

// Runs ostrin-clean with args on input through a shell pipeline and returns its output.
std::string filter(const std::string& input, const std::string& args) {
    char path[] = "/tmp/clean-test-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fd);
    std::string cmd = "timeout 20 " OSTRIN_CLEAN_TOOL " " + args + " < " + path;
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    int status = pclose(p);
    unlink(path);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
    return out;
}

// ostrin-clean gives the Cleaner's text in pieces of any size, and Clean's with --whole.
TEST(cleanTool, filters) {
    std::string s = readFile(std::string(OSTRIN_TERM_FIXTURES) + "/htop.txt");
    std::string want = asStream(s);
    EXPECT_EQ(filter(s, ""), want);
    EXPECT_EQ(filter(s, "--piece 1"), want);
    EXPECT_EQ(filter(s, "--piece 7"), want);
    EXPECT_EQ(filter(s, "--whole"), term::Clean(s));
    EXPECT_EQ(filter("a\x1b[3", "--whole"), "a\x1b[3");
    EXPECT_EQ(filter("a\x1b[3", ""), "a");
    EXPECT_NE(system(OSTRIN_CLEAN_TOOL " --piece 0 </dev/null 2>/dev/null"), 0);
}

} // namespace
