// The built port's launchers: which files count, their order, starting one for real; and opening
// paths and web addresses through a stand-in for the desktop's handler.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "app.h"
#include "child.h"
#include "launchers.h"
#include "scratch.h"

using namespace ostrin;
namespace fs = std::filesystem;
using testing_child::readFile;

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
        EXPECT_FALSE(openWeb(bad)) << bad;
    EXPECT_TRUE(openWeb("https://example.org/a b;rm -rf x"));
    EXPECT_EQ(awaitFile(seen), "https://example.org/a b;rm -rf x|");

    fs::remove(seen);
    open((dir / "root/brackmoor").string());
    EXPECT_EQ(awaitFile(seen), (dir / "root/brackmoor").string() + "|");
    setenv("PATH", path.c_str(), 1);
}
