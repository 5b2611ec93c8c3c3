// Desktop shortcuts: the file-name slug, the quoted Exec value, and the entry files written into a
// temporary home and desktop with their exact bytes and modes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "app.h"
#include "child.h"
#include "shortcuts.h"
#include "scratch.h"

using namespace ostrin;
namespace fs = std::filesystem;
using testing_child::readFile;

TEST(Shortcuts, SlugAndExec) {
    struct {
        const char* in;
        const char* out;
    } slugs[] = {{"Brackmoor (recomp)", "brackmoor-recomp"},
                 {"  Ünïcode  Näme! ", "n-code-n-me"},
                 {"...", ""},
                 {"A--B__c9", "a-b-c9"},
                 {"ΣΙΓΜΑ", ""}};
    for (auto& c : slugs) EXPECT_EQ(slug(c.in), c.out) << c.in;
    struct {
        const char* in;
        const char* out;
    } execs[] = {{"/g/My Game/run $1 100%.sh", "\"/g/My Game/run \\\\$1 100%%.sh\""},
                 {"/a\\b\"c`d", "\"/a\\\\\\\\b\\\\\"c\\\\`d\""}};
    for (auto& c : execs) EXPECT_EQ(desktopExec(c.in), c.out) << c.in;
}

namespace {

struct Desktop : ::testing::Test {
    fs::path dir = testDir("shortcuts");
    fs::path home = dir / "home", desk = dir / "Desk", bin = dir / "bin";
    std::string path = std::getenv("PATH");
    App a;
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(bin);
        fs::create_directories(desk);
        setenv("HOME", home.c_str(), 1);
        setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
        std::ofstream(bin / "xdg-user-dir") << "#!/bin/sh\n[ \"$1\" = DESKTOP ] && echo '  " + desk.string() + "  '\n";
        fs::permissions(bin / "xdg-user-dir", fs::perms(0755));
        a.m.Repo = "tamberlyx/brackmoor";
        a.launchers = {"/r/brackmoor/Brackmoor (recomp).sh", "/r/brackmoor/Brackmoor [recomp].sh"};
    }
    void TearDown() override {
        setenv("PATH", path.c_str(), 1);
        fs::remove_all(dir);
    }
};

} // namespace

TEST_F(Desktop, EntriesInTheMenuAndOnTheDesktop) {
    a.desktop();
    EXPECT_EQ(a.msg, "The shortcuts are in your applications menu and on the desktop.");
    // the two names slug alike: the later launcher's entry replaces the earlier one
    std::string want = "[Desktop Entry]\nType=Application\nName=Brackmoor [recomp]\n"
                       "Exec=\"/r/brackmoor/Brackmoor [recomp].sh\"\nPath=/r/brackmoor\nTerminal=false\n";
    for (fs::path d : {home / ".local/share/applications", desk}) {
        fs::path f = d / "brackmoor-brackmoor-recomp.desktop";
        EXPECT_EQ(readFile(f.string()), want) << d;
        EXPECT_EQ(fs::status(f).permissions() & fs::perms::all, fs::perms(0755));
        EXPECT_EQ(std::distance(fs::directory_iterator(d), fs::directory_iterator()), 1);
    }
    EXPECT_EQ(fs::status(home / ".local/share/applications").permissions() & fs::perms::all, fs::perms(0755));
}

TEST_F(Desktop, AFailedWriteStopsWithTheReason) {
    fs::create_directories(desk / "brackmoor-brackmoor-recomp.desktop"); // a folder where the file goes
    a.desktop();
    EXPECT_TRUE(a.msg.starts_with(
        "Could not make the shortcuts: " + (desk / "brackmoor-brackmoor-recomp.desktop").string() + ": "))
        << a.msg;
    EXPECT_TRUE(fs::exists(home / ".local/share/applications/brackmoor-brackmoor-recomp.desktop"));

    // without a desktop folder only the menu gets the entry, and that is no failure
    fs::remove(bin / "xdg-user-dir");
    fs::remove_all(home);
    a.desktop();
    EXPECT_EQ(a.msg, "The shortcuts are in your applications menu and on the desktop.");
    EXPECT_TRUE(fs::exists(home / ".local/share/applications/brackmoor-brackmoor-recomp.desktop"));
}
