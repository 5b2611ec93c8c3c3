// The launcher log (entry form, appending, a lost file, a read-only file, where it lives) and the
// fatal end of a faulting program, watched from outside as a child process.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "child.h"
#include "fatal.h"
#include "platform/fatal_sys.h"
#include "scratch.h"
#include "tests/test_files.h"

using namespace ostrin;
namespace fs = std::filesystem;
using testing_child::child;
using testing_files::readFile;

namespace {

const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))";

struct LogTest : ::testing::Test {
    fs::path dir = testDir("log");
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
        setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
    }
    void TearDown() override {
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir);
    }
    std::string log() const { return readFile(dir / "cfg/ostrin-launcher/launcher.log"); }
};

} // namespace

TEST(Time, RFC3339) {
    struct {
        long long t;
        long off;
        const char* want;
    } cases[] = {
        {0, 0, "1970-01-01T00:00:00Z"},
        {1740834309, 3600, "2025-03-01T14:05:09+01:00"},
        {1740834309, -(5 * 3600 + 30 * 60), "2025-03-01T07:35:09-05:30"},
        {946684799, 60, "2000-01-01T00:00:59+00:01"},
        {1709208000, 0, "2024-02-29T12:00:00Z"},
        {1709208000, 13 * 3600, "2024-03-01T01:00:00+13:00"},
    };
    for (auto& c : cases) {
        char out[32];
        int n = formatTime(out, c.t, c.off);
        EXPECT_EQ(std::string(out, n), c.want);
    }
}

TEST_F(LogTest, EntriesAppendWithTimeAndLineFeed) {
    note("start /x/ostrin-launcher v1 (abc)");
    note("panic: boom\nframe one\nframe two");
    std::string text = log();
    EXPECT_TRUE(std::regex_match(text, std::regex("^" + stamp + " start /x/ostrin-launcher v1 \\(abc\\)\n" + stamp +
                                                  " panic: boom\nframe one\nframe two\n$")))
        << text;
    EXPECT_EQ(fs::status(dir / "cfg/ostrin-launcher").permissions() & fs::perms::all,
              fs::perms(0755) & ~fs::perms(umask(022)));
}

TEST_F(LogTest, RemovedFileStartsAnewAndReadOnlyIsSilent) {
    note("one");
    fs::remove(logPath());
    note("two");
    EXPECT_TRUE(std::regex_match(log(), std::regex("^" + stamp + " two\n$"))) << log();

    if (geteuid() != 0) { // root writes through permission bits
        fs::permissions(logPath(), fs::perms::owner_read);
        note("three");
        EXPECT_TRUE(std::regex_match(log(), std::regex("^" + stamp + " two\n$")));
    }
    // a folder that cannot be made loses the entry and nothing else happens
    setenv("XDG_CONFIG_HOME", "/proc/none", 1);
    note("lost");
}

TEST_F(LogTest, WhereTheLogLives) {
    EXPECT_EQ(logPath(), dir / "cfg/ostrin-launcher/launcher.log");
    EXPECT_TRUE(fs::is_directory(dir / "cfg/ostrin-launcher"));
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", (dir / "home").c_str(), 1);
    EXPECT_EQ(logPath(), dir / "home/.config/ostrin-launcher/launcher.log");
    // no configuration folder at all: the temporary folder takes its place
    unsetenv("HOME");
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    fs::create_directories(dir / "tmp");
    EXPECT_EQ(logPath(), dir / "tmp/ostrin-launcher/launcher.log");
    setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
    EXPECT_EQ(logPath(), dir / "tmp/ostrin-launcher/launcher.log");
    unsetenv("TMPDIR");
}

// A fault anywhere in a guarded scope: a panic entry with the stack trace, a stopped entry, the
// text on standard error, exit status 1. (No display: the box cannot show and returns at once.)
TEST_F(LogTest, FaultsEndWithPanicStoppedAndStatusOne) {
    struct {
        const char* mode;
        const char* fault;
        bool panics;
    } cases[] = {
        {"task-throw", "std::runtime_error: boom in a task", true},
        {"main-throw", "std::logic_error: boom at start", true},
        {"task-segv", "signal SIGSEGV: segmentation violation at address 0x0000000000000008", true},
        {"task-abort", "signal SIGABRT: abort", true},
        {"fatal", "no way on", false},
    };
    for (auto& c : cases) {
        fs::remove(dir / "cfg/ostrin-launcher/launcher.log");
        child p(
            {FAULT_HELPER, c.mode},
            {{"XDG_CONFIG_HOME", (dir / "cfg").string()}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
            (dir / "stderr").string());
        EXPECT_EQ(p.wait(), 1) << c.mode;
        std::string text = log();
        std::string stopped =
            stamp + " stopped: " + std::regex_replace(c.fault, std::regex(R"([().:\\])"), "\\$&") + "\n";
        std::string panic =
            c.panics ? stamp + " panic: " + std::regex_replace(c.fault, std::regex(R"([().:\\])"), "\\$&") + "\n(.+\n)+"
                     : "";
        EXPECT_TRUE(std::regex_match(text, std::regex("^" + panic + stopped + "$"))) << c.mode << ":\n" << text;
        if (c.panics) {
            // the trace lines are the fault entry's, not entries of their own
            auto second = text.substr(text.find('\n') + 1);
            EXPECT_FALSE(std::regex_search(second.substr(0, second.find('\n')), std::regex("^" + stamp))) << c.mode;
        }
        EXPECT_EQ(p.err(), std::string(c.fault) + "\n") << c.mode;
    }
}
