// Desktop shortcuts: the file-name slug, the quoted Exec value, and the entry files written into a
// temporary home and desktop with their exact bytes and modes; entries for hostile file names read
// back by the desktop entry format's rules and checked by desktop-file-validate.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include <unistd.h>

#include "app.h"
#include "child.h"
#include "desktop_entry.h"
#include "scratch.h"
#include "shortcuts.h"
#include "tests/test_files.h"

using namespace ostrin;
namespace fs = std::filesystem;
using testing_files::readFile;
using testing_desktop::entryReader;
using testing_desktop::validate;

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
    } execs[] = {{"/g/My Game/run $1 100%.sh", "/bin/sh \"/g/My Game/run \\\\$1 100%%.sh\""},
                 {"/a\\b\"c`d\ne", "/bin/sh \"/a\\\\\\\\b\\\\\"c\\\\`d\\ne\""}};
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
                       "Exec=/bin/sh \"/r/brackmoor/Brackmoor [recomp].sh\"\nPath=/r/brackmoor\nIcon=ostrin-launcher\n"
                       "Terminal=false\n";
    for (fs::path d : {home / ".local/share/applications", desk}) {
        fs::path f = d / "brackmoor-brackmoor-recomp.desktop";
        EXPECT_EQ(readFile(f.string()), want) << d;
        EXPECT_EQ(fs::status(f).permissions() & fs::perms::all, fs::perms(0755));
        EXPECT_EQ(std::distance(fs::directory_iterator(d), fs::directory_iterator()), 1);
    }
    EXPECT_EQ(fs::status(home / ".local/share/applications").permissions() & fs::perms::all, fs::perms(0755));
}

// A picture the port ships beside a launcher, of the launcher's name, is its entry's icon.
TEST_F(Desktop, ThePortsIconWhenItShipsOne) {
    fs::path port = dir / "port";
    fs::create_directories(port);
    std::ofstream(port / "Brackmoor (recomp).sh") << "#!/bin/sh\n";
    std::ofstream(port / "Brackmoor (recomp).png") << "png";
    std::ofstream(port / "Other.sh") << "#!/bin/sh\n";
    fs::create_directories(port / "Other.svg"); // a folder is no picture
    auto with = desktopEntry((port / "Brackmoor (recomp).sh").string());
    ASSERT_TRUE(with);
    EXPECT_NE(with->find("\nIcon=" + (port / "Brackmoor (recomp).png").string() + "\n"), std::string::npos) << *with;
    auto without = desktopEntry((port / "Other.sh").string());
    ASSERT_TRUE(without);
    EXPECT_NE(without->find("\nIcon=ostrin-launcher\n"), std::string::npos) << *without;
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

// Every character a file name can hold reaches the launcher intact: the entry starts it through
// /bin/sh with the path as exactly one argument, in its own folder, and no name adds a key.
TEST_F(Desktop, HostileNamesStartTheLauncherExactly) {
    struct {
        const char* what;
        std::string dir, name; // the launcher is dir/name.sh
    } cases[] = {
        {"spaces", "/g/My Game", "Brackmoor (recomp)"},
        {"quotes", "/g/it's \"here\"", "say \"hi\" 'there'"},
        {"percent signs", "/g/100%", "%f %U %%"},
        {"dollars", "/g/$HOME", "$(id) ${x}"},
        {"backslashes", "/g/back\\slash\\", "\\n not a line feed \\"},
        {"backticks", "/g/`id`", "`uname`"},
        {"line feeds", "/g/line\nfeed", "x\nTerminal=true\nName=Y"},
        {"tab and carriage return", "/g/t\tr\r", "a\tb\rc"},
        {"shell's other characters", "/g/a;b|c&d>e<f", "*?#~(x)"},
        {"spaces at the ends", "/g/ end ", " lead and trail "},
        {"non-ASCII", "/g/Spiele/Brückmoor", "Brückmoor — Ünïcode 日本"},
    };
    fs::path apps = home / ".local/share/applications";
    for (auto& c : cases) {
        std::string path = c.dir + "/" + c.name + ".sh";
        fs::remove_all(apps), fs::remove_all(desk), fs::create_directories(desk);
        a.launchers = {path};
        a.desktop();
        EXPECT_EQ(a.msg, "The shortcuts are in your applications menu and on the desktop.") << c.what;
        fs::path file = apps / ("brackmoor-" + slug(c.name) + ".desktop");
        std::string text = readFile(file.string());
        EXPECT_EQ(readFile((desk / file.filename()).string()), text) << c.what;
        EXPECT_EQ(validate(file), "") << c.what << ":\n" << text;

        entryReader r;
        auto keys = r.file(text);
        ASSERT_TRUE(keys) << c.what << ": " << r.why;
        EXPECT_EQ(keys->size(), 6u) << c.what << ":\n" << text;
        EXPECT_EQ((*keys)["Icon"], "ostrin-launcher") << c.what;
        EXPECT_EQ((*keys)["Type"], "Application") << c.what;
        EXPECT_EQ((*keys)["Terminal"], "false") << c.what;
        EXPECT_EQ(r.string((*keys)["Name"]), c.name) << c.what << ": " << r.why;
        EXPECT_EQ(r.string((*keys)["Path"]), c.dir) << c.what << ": " << r.why;
        EXPECT_EQ(r.exec((*keys)["Exec"]), (std::vector<std::string>{"/bin/sh", path})) << c.what << ": " << r.why;
    }
}

// A name no desktop entry can hold (a control character without an escape, bytes that are not
// UTF-8) stops the work with the reason instead of writing a broken entry.
TEST_F(Desktop, UnwritableNamesAreRefused) {
    for (std::string path : {"/g/bell\a.sh", "/g/\xff\xfe.sh", "/g/del\x7f.sh"}) {
        fs::remove_all(home);
        a.launchers = {path};
        a.desktop();
        EXPECT_EQ(a.msg, "Could not make the shortcuts: " + path + ": a desktop entry cannot name this file");
        EXPECT_FALSE(fs::exists(home / ".local/share/applications")) << path;
    }
}
