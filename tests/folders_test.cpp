// Choosing folders through a stand-in chooser on PATH: what comes back, what is refused, what a
// cancel leaves, and the message when no chooser is installed; path cleaning.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "app.h"
#include "child.h"
#include "folders.h"
#include "scratch.h"
#include "tests/test_files.h"

using namespace ostrin;
namespace fs = std::filesystem;
using testing_files::readFile;

TEST(Folders, Cleaning) {
    struct {
        const char* in;
        const char* out;
    } paths[] = {{"/a/b/", "/a/b"}, {"/a/./b/../c", "/a/c"}, {"/", "/"}, {"/a//b", "/a/b"}};
    for (auto& c : paths) EXPECT_EQ(cleanFolder(c.in), c.out) << c.in;
}

namespace {

struct Chooser : ::testing::Test {
    fs::path dir = testDir("folders");
    fs::path bin = dir / "bin", game = dir / "Spïel 游戏", args = dir / "args";
    std::string path = std::getenv("PATH");
    App a;

    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(bin);
        fs::create_directories(game);
        std::ofstream(game / "game.dat") << "x";
        setenv("PATH", bin.c_str(), 1); // only the stand-ins
        setenv("HOME", dir.c_str(), 1);
        a.m.Repo = "o/brackmoor";
        a.m.Game.Name = "Brackmoor";
        a.m.Game.Files = {"game.dat"};
        a.m.Play = "*.sh";
    }
    void TearDown() override {
        setenv("PATH", path.c_str(), 1);
        fs::remove_all(dir);
    }
    // A chooser that records its arguments, prints text and exits with code.
    void chooser(const std::string& name, const std::string& text, int code = 0) {
        std::ofstream f(bin / name);
        f << "#!/bin/sh\nfor x in \"$@\"; do printf '%s|' \"$x\"; done > '" << args.string() << "'\nprintf '%s\\n' '"
          << text << "'\nexit " << code << "\n";
        f.close();
        fs::permissions(bin / name, fs::perms(0755));
    }
    // Ticks the frame loop until the dialog's task has handed its answer over, or it is clear none comes.
    void settle() {
        for (int i = 0; i < 300; ++i) {
            a.Update({});
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::lock_guard lock(a.mu);
            if (fs::exists(args) && a.later.empty() && i > 20) break;
        }
        a.Update({});
    }
};

} // namespace

TEST_F(Chooser, GameFolderTakenRefusedOrKept) {
    chooser("zenity", game.string() + "/");
    a.chooseGame();
    settle();
    EXPECT_EQ(readFile(args.string()), "--file-selection|--directory|--title=The folder Brackmoor is installed in|");
    EXPECT_EQ(a.st.Game, game.string()); // the name survives whole
    EXPECT_EQ(a.found, "Chosen by you");
    EXPECT_EQ(a.msg, "");

    chooser("zenity", dir.string());
    a.chooseGame();
    settle();
    EXPECT_EQ(a.st.Game, game.string());
    EXPECT_EQ(a.msg, "That folder has no game.dat. Pick the one the game is installed in.");

    for (int code : {1, 0}) { // cancelled, or nothing chosen: the refusal stays
        chooser("zenity", "", code);
        a.chooseGame();
        settle();
        EXPECT_EQ(a.msg, "That folder has no game.dat. Pick the one the game is installed in.");
    }
}

// A folder whose name is not UTF-8 could not be remembered as it is: refused with a message.
TEST_F(Chooser, FolderNamesThatAreNotUtf8) {
    fs::path odd = dir / "caf\xe9";
    fs::create_directories(odd);
    std::ofstream(odd / "game.dat") << "x";
    a.st.Root = "/r";
    chooser("zenity", odd.string());
    for (bool game : {true, false}) {
        a.msg.clear();
        game ? a.chooseGame() : a.chooseRoot();
        settle();
        EXPECT_EQ(a.msg, "That folder's name is not valid UTF-8, so it could not be remembered. Rename it or pick "
                         "another one.");
    }
    EXPECT_EQ(a.st.Game, "");
    EXPECT_EQ(a.st.Root, "/r");
}

TEST_F(Chooser, RootAndTheSecondChooser) {
    fs::create_directories(dir / "root/brackmoor");
    std::ofstream(dir / "root/brackmoor/play.sh") << "";
    chooser("kdialog", (dir / "root").string());
    a.chooseRoot();
    settle();
    EXPECT_EQ(readFile(args.string()), "--getexistingdirectory|" + dir.string() + "|--title|Where to build it|");
    EXPECT_EQ(a.st.Root, (dir / "root").string());
    EXPECT_EQ(a.launchers, std::vector<std::string>{(dir / "root/brackmoor/play.sh").string()});
}

TEST_F(Chooser, NoChooserInstalled) {
    a.chooseGame();
    for (int i = 0; i < 300 && a.msg.empty(); ++i) {
        a.Update({});
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(a.msg, "Choosing a folder needs zenity or kdialog; install one of them.");
}
