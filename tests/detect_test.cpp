// Game detection over fixture trees: the pattern matcher, the game-folder test, the phrase naming
// the files, Steam's library file and the search through fake Steam folders under a temporary home.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>

#include <sys/wait.h>
#include <unistd.h>

#include "detect.h"
#include "files.h"
#include "manifest.h"
#include "scratch.h"

using namespace ostrin;
namespace fs = std::filesystem;

namespace {

struct Tree : ::testing::Test {
    fs::path root = testDir("detect");
    void SetUp() override {
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override {
        std::error_code ec;
        for (auto& p : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec))
            fs::permissions(p.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root, ec);
    }
    void file(const std::string& rel, const std::string& text = "") {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel) << text;
    }
    void dir(const std::string& rel) { fs::create_directories(root / rel); }
    std::vector<std::string> rel(const std::vector<std::string>& paths) {
        std::vector<std::string> out;
        for (auto& p : paths) out.push_back(fs::path(p).lexically_relative(root).string());
        return out;
    }
};

using list = std::vector<std::string>;

} // namespace

TEST_F(Tree, GlobTable) {
    for (auto f : {"Game.EXE", "game.exe", "base/gamex86.dll", "Data/Core.PAK", ".hidden.dll", "ÄRGER.txt", "b1.txt",
                   "b2.txt", "bx.txt", "b!.txt", "a]b.txt"})
        file(f);
    dir("base/sub");
    dir("dirmatch.dll");
    struct {
        const char* pattern;
        list want;
    } cases[] = {
        {"Game.EXE", {"Game.EXE"}},
        {"game.EXE", {}},                    // a literal segment goes to the file system as written
        {"*.exe", {"Game.EXE", "game.exe"}}, // byte order: upper case first
        {"*.EXE", {"Game.EXE", "game.exe"}},
        {"G?ME.exe", {"Game.EXE", "game.exe"}},
        {"BASE/*.dll", {}},
        {"base/*.DLL", {"base/gamex86.dll"}},
        {"*/*", {"Data/Core.PAK", "base/gamex86.dll"}}, // depth first, candidates in byte order
        {"*.dll", {".hidden.dll"}},                     // "*" takes a leading dot; a folder never matches
        {"dirmatch.dll", {}},
        {"base/sub", {}},
        {"b[0-9].txt", {"b1.txt", "b2.txt"}},
        {"b[^0-9].txt", {"b!.txt", "bx.txt"}},
        {"b[!0-9].txt", {"b!.txt", "b1.txt", "b2.txt"}}, // only "^" negates
        {"b[x1].txt", {"b1.txt", "bx.txt"}},
        {"B[X-Z].TXT", {"bx.txt"}},
        {"b?.txt", {"b!.txt", "b1.txt", "b2.txt", "bx.txt"}},
        {"a]*", {"a]b.txt"}},
        {"ä*.txt", {"ÄRGER.txt"}},    // Unicode lower case on both sides
        {"?rger.txt", {"ÄRGER.txt"}}, // "?" is one character, not one byte
        {"b[.txt", {}},               // unclosed bracket
        {"b[].txt", {}},              // empty set
        {"b[-1].txt", {}},            // a range without its low end
        {"b[1-].txt", {}},
        {"*[", {}},
        {"base//gamex86.dll", {"base/gamex86.dll"}},
        {"./base/../base/gamex86.dll", {"base/gamex86.dll"}},
        {"base/", {}}, // a trailing "/" matches nothing
        {"*/", {}},
        {"", {}},
    };
    for (auto& c : cases) EXPECT_EQ(rel(glob(root.string(), c.pattern)), c.want) << c.pattern;
    EXPECT_TRUE(glob((root / "missing").string(), "*").empty());
}

// A NUL byte ends a name for the system: a path holding one must not stand for what precedes it
// (a pattern "\0/*/*/*/*" listed the same folder again at every level).
TEST_F(Tree, NulNamesNothing) {
    using namespace std::string_literals;
    file("Game.EXE");
    EXPECT_FALSE(files::fileExists((root / "Game.EXE").string() + "\0x"s));
    EXPECT_FALSE(files::isDir(root.string() + "\0x"s));
    EXPECT_TRUE(glob(root.string(), "Game.EXE\0"s).empty());
    EXPECT_TRUE(glob(root.string(), "\0/*/*/*/*"s).empty());
}

// A folder that can be entered but not listed: wildcards find nothing there, literal names still
// work. Root reads every folder, so as root the check runs in a child that has become nobody.
TEST_F(Tree, UnreadableFolderGivesNothing) {
    file("base/gamex86.dll");
    fs::permissions(root / "base", fs::perms(0311));
    auto check = [&] {
        return glob(root.string(), "base/*.dll").empty() &&
               rel(glob(root.string(), "base/gamex86.dll")) == list{"base/gamex86.dll"};
    };
    if (geteuid() != 0) {
        EXPECT_TRUE(check());
        return;
    }
    pid_t pid = fork();
    if (pid == 0) _exit(setgid(65534) == 0 && setuid(65534) == 0 && check() ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(Tree, IsGameAndFilesText) {
    file("Brackmoor.exe");
    file("basebm/gamex86.dll");
    dir("data.pak");
    manifest m;
    m.Game.Files = {"Brackmoor.exe", "basebm/*.dll|basebm/*.so"};
    EXPECT_TRUE(m.isGame(root.string()));
    EXPECT_FALSE(m.isGame(""));
    EXPECT_FALSE(m.isGame((root / "basebm").string()));
    m.Game.Files.push_back("data.pak|nothing.pak"); // a folder of that name is no file
    EXPECT_FALSE(m.isGame(root.string()));

    m.Game.Files.clear();
    EXPECT_TRUE(m.isGame("/no/such/folder")); // nothing asked, anything non-empty goes
    EXPECT_FALSE(m.isGame(""));
    EXPECT_EQ(m.filesText(), "");

    m.Game.Files = {"A.exe|a.exe|B.exe", "data/core.pak", "Äx|äX|b"};
    EXPECT_EQ(m.filesText(), "A.exe or B.exe and data/core.pak and Äx or b");
}

TEST(Steam, LibraryFile) {
    std::string vdf = R"("libraryfolders"
{
	"0"
	{
		"path"		"C:\\Program Files (x86)\\Steam"
		"label"		""
	}
	"1" { "path" "D:\\SteamLibrary" }
	"2" { "path"
"/mnt/games" }
})";
    EXPECT_EQ(vdfPaths(vdf), (list{"C:\\Program Files (x86)\\Steam", "D:\\SteamLibrary", "/mnt/games"}));

    // the hand-written scanner finds exactly what the pattern finds, on text made to confuse it
    std::regex reference(R"re("path"[ \t\n\f\r]+"([^"]+)")re");
    std::mt19937 rng(7);
    const std::string alphabet = "\"\"\"path \\\\x\n\t";
    for (int n = 0; n < 20000; ++n) {
        std::string s;
        for (int len = rng() % 40; len > 0; --len)
            s += rng() % 4 ? alphabet[rng() % alphabet.size()] : "\"path\""[rng() % 2 * 5];
        list want;
        for (auto it = std::sregex_iterator(s.begin(), s.end(), reference); it != std::sregex_iterator(); ++it)
            want.push_back(std::regex_replace((*it)[1].str(), std::regex(R"(\\\\)"), "\\"));
        ASSERT_EQ(vdfPaths(s), want) << s;
    }
}

// Steam's folders under a temporary home: the classic link, the XDG folder and the Flatpak one,
// each followed by the libraries its file lists.
TEST_F(Tree, FindGameInSteamLibraries) {
    std::string home = (root / "home").string();
    setenv("HOME", home.c_str(), 1);
    std::string main = home + "/.local/share/Steam", lib = (root / "lib").string();
    fs::create_directories(home + "/.steam");
    fs::create_directory_symlink(main, home + "/.steam/steam");
    file("home/.local/share/Steam/steamapps/libraryfolders.vdf",
         "\"0\" { \"path\" \"" + main + "\" }\n\"1\" { \"path\" \"" + lib + "\" }\n\"2\" { \"path\" \"" + lib + "\" }");
    dir("home/.var/app/com.valvesoftware.Steam/.local/share/Steam");
    EXPECT_EQ(steamLibraries(), (list{home + "/.steam/steam", main, lib, lib, main, main, lib, lib,
                                      home + "/.var/app/com.valvesoftware.Steam/.local/share/Steam"}));

    manifest m;
    m.Game.Files = {"Game.exe"};
    m.Game.Registry = {"HKLM\\SOFTWARE\\Game\\path"}; // no registry here: read as empty
    EXPECT_EQ(m.findGame(), std::make_pair(std::string(), std::string()));
    m.Game.Steam = "The Game";
    EXPECT_EQ(m.findGame(), std::make_pair(std::string(), std::string()));
    file("lib/steamapps/common/The Game/Game.exe");
    file("lib/steamapps/common/Other/Game.exe");
    EXPECT_EQ(m.findGame(),
              std::make_pair(lib + "/steamapps/common/The Game", std::string("Found in your Steam library")));
    m.Game.Steam.clear(); // not on Steam: its folders are not searched
    EXPECT_EQ(m.findGame(), std::make_pair(std::string(), std::string()));
}
