// The cleaner against its regex reference (RE2, built on Linux only): the reference agrees with
// the rules' table, the hand-written passes match it on random and hostile text, and the
// ostrin-clean filter program gives the cleaner's text.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench/clean_regex.h"
#include "term/term.h"
#include "tests/clean_cases.h"
#include "tests/test_files.h"

namespace {

using cleanCases::asStream;
using testing_files::readFile;

std::string repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

// The reference gives the table's results too, so the table checks what the patterns say.
TEST(cleanRules, referenceTable) {
    for (const auto& c : cleanCases::rules()) EXPECT_EQ(cleanRegex::Clean(c.in), c.want) << "reference: " << c.what;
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
