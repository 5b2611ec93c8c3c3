// The built port's launchers: which files count, their order, starting one for real; and opening
// paths and web addresses through a stand-in for the desktop's handler.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <unistd.h>

#include "app.h"
#include "child.h"
#include "launchers.h"
#include "scratch.h"
#include "tests/test_files.h"

using namespace ostrin;
namespace fs = std::filesystem;
using testing_files::readFile;

namespace {

struct Port : ::testing::Test {
    fs::path dir = testDir("launchers");
    App a;
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir / "root/brackmoor");
        a.m.Repo = "tamberlyx/brackmoor";
        a.st.Root = (dir / "root").string();
    }
    void TearDown() override { fs::remove_all(dir); }
    void file(const std::string& rel, const std::string& text = "", fs::perms mode = fs::perms(0644)) {
        fs::path p = dir / "root/brackmoor" / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
        fs::permissions(p, mode);
    }
    std::string port(const std::string& rel) { return (dir / "root/brackmoor" / rel).string(); }
};

// Waits up to ten seconds for a file to appear and returns its text.
std::string awaitFile(const fs::path& p) {
    for (int i = 0; i < 1000 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // let the writer finish its line
    return readFile(p.string());
}

} // namespace

TEST_F(Port, FindLaunchersFiltersAndSorts) {
    for (auto f : {"launcher.cmd", "launcher.sh", "launcher.txt", "Launcher.SH", "launcher.command", "launcher"})
        file(f);
    a.m.Play = "launcher*";
    a.findLaunchers();
    // upper-case extensions count; byte order puts upper case first
    EXPECT_EQ(a.launchers,
              (std::vector<std::string>{port("Launcher.SH"), port("launcher.command"), port("launcher.sh")}));

    // a dot in the folder's name is no extension
    file("v1.2/run");
    a.m.Play = "*/run";
    a.findLaunchers();
    EXPECT_TRUE(a.launchers.empty());

    a.m.Play = "";
    a.findLaunchers();
    EXPECT_TRUE(a.launchers.empty());
}

// Play runs the script with /bin/sh in its own folder and returns at once; the screen stays.
TEST_F(Port, PlayStartsTheLauncher) {
    file("Brackmoor.sh", "pwd > started; echo \"$0 $1\" >> started\n", fs::perms(0644)); // not executable: sh runs it
    a.scr = scDone;
    a.play(port("Brackmoor.sh"));
    EXPECT_EQ(a.msg, "");
    EXPECT_EQ(a.scr, scDone);
    EXPECT_EQ(awaitFile(port("started")), (dir / "root/brackmoor").string() + "\n" + port("Brackmoor.sh") + " \n");

    a.play((dir / "gone/Brackmoor.sh").string());
    EXPECT_EQ(a.msg, "Could not start it: " + (dir / "gone").string() + ": No such file or directory");
}

// Addresses from outside are opened only over https; everything goes to the handler as one argument.
TEST_F(Port, OpenHandsOverAndRefusesOtherSchemes) {
    fs::path bin = dir / "bin", seen = dir / "seen";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s|' \"$@\" >> '" + seen.string() + ".part'\nmv '" +
                                           seen.string() + ".part' '" + seen.string() + "'\n";
    fs::permissions(bin / "xdg-open", fs::perms(0755));
    std::string path = std::getenv("PATH");
    setenv("PATH", (bin.string() + ":" + path).c_str(), 1);

    for (auto bad : {"http://example.org", "file:///etc/passwd", "javascript:alert(1)", "C:\\Windows\\calc.exe",
                     " https://example.org", "HTTPS://example.org", ""})
        EXPECT_FALSE(openWeb(a, bad)) << bad;
    EXPECT_EQ(a.msg, "Could not open the page: its address does not begin with https://");
    EXPECT_TRUE(openWeb(a, "https://example.org/a b;rm -rf x"));
    EXPECT_EQ(awaitFile(seen), "https://example.org/a b;rm -rf x|");

    fs::remove(seen);
    open(a, (dir / "root/brackmoor").string(), "the build folder");
    EXPECT_EQ(awaitFile(seen), (dir / "root/brackmoor").string() + "|");
    setenv("PATH", path.c_str(), 1);
}

// A handler that is missing or fails is said in the message line, naming what was to be opened,
// and kept in the launcher log.
TEST_F(Port, OpenThatFailsSaysWhy) {
    fs::path bin = dir / "bin";
    fs::create_directories(bin);
    std::string path = std::getenv("PATH");
    setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
    struct {
        const char* what;
        std::optional<int> status; // xdg-open's exit status; none: no xdg-open at all
        std::string reason;
    } cases[] = {
        {"no handler", std::nullopt, "xdg-open was not found (it comes with xdg-utils)"},
        {"a missing file", 2, "it does not exist"},
        {"no program for it", 3, "no program to open it with was found"},
        {"the program failed", 4, "the program meant to open it failed"},
        {"another status", 1, "xdg-open ended with status 1"},
    };
    for (auto& c : cases) {
        fs::remove(bin / "xdg-open");
        if (c.status) {
            std::ofstream(bin / "xdg-open") << "#!/bin/sh\nexit " << *c.status << "\n";
            fs::permissions(bin / "xdg-open", fs::perms(0755));
        }
        // only the stand-in's folder, so that a real xdg-open cannot answer
        setenv("PATH", bin.c_str(), 1);
        a.msg.clear();
        open(a, (dir / "launcher.log").string(), "the log");
        for (int i = 0; i < 1000 && a.msg.empty(); ++i) {
            a.Update({});
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        setenv("PATH", path.c_str(), 1);
        std::string line = "Could not open the log: " + c.reason;
        EXPECT_EQ(a.msg, line) << c.what;
        std::string log = readFile((dir / "cfg/ostrin-launcher/launcher.log").string());
        EXPECT_NE(log.find(" " + line + "\n"), std::string::npos) << c.what << ":\n" << log;
    }
    unsetenv("XDG_CONFIG_HOME");
}
