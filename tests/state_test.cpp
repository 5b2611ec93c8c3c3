// The saved state: defaults, reading partial, wrong-typed and broken files, the exact bytes written,
// a failed write keeping the old content, and load settling the game folder and the first screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/resource.h>
#include <unistd.h>

#include "app.h"
#include "child.h"
#include "files.h"
#include "scratch.h"
#include "state.h"
#include "tests/test_files.h"

using namespace ostrin;
namespace fs = std::filesystem;
using testing_files::readFile;

namespace {

struct Home : ::testing::Test {
    fs::path dir = testDir("state");
    std::string home = (dir / "home").string();
    std::string cfg = (dir / "cfg").string();
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(home);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir); }
    void file(const fs::path& p, const std::string& text = "") {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    std::string stateFile(const std::string& name) { return cfg + "/ostrin-launcher/" + name + ".json"; }
    manifest game() {
        manifest m;
        m.Repo = "tamberlyx/brackmoor";
        m.Accent = "#b8442c";
        m.Game.Files = {"Brackmoor.exe"};
        m.Play = "Brackmoor.*";
        return m;
    }
};

} // namespace

TEST_F(Home, Paths) {
    EXPECT_EQ(statePath("brackmoor"), stateFile("brackmoor"));
    EXPECT_EQ(defaultRoot(), home + "/recomp");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(statePath("x"), home + "/.config/ostrin-launcher/x.json");
    unsetenv("HOME");
    EXPECT_EQ(statePath("x"), "ostrin-launcher/x.json");
    EXPECT_EQ(defaultRoot(), "recomp");
}

TEST(State, DecodingIsLenient) {
    struct {
        const char* text;
        state want;
        bool clean;
    } cases[] = {
        {"", {"R", "", "", std::nullopt}, false},
        {"not json {", {"R", "", "", std::nullopt}, false},
        {R"({"game": "/g"})", {"R", "/g", "", std::nullopt}, true},
        {R"({"root": "", "GAME": "/g", "Built": "abc", "picked": []})",
         {"", "/g", "abc", std::vector<std::string>{}},
         true},
        {R"({"root": 5, "game": "/g", "picked": ["a", 3, "b"]})",
         {"R", "/g", "", std::vector<std::string>{"a", "", "b"}},
         false},
        {R"({"root": null, "picked": null, "extra": {}})", {"R", "", "", std::nullopt}, true},
        {R"([1, 2])", {"R", "", "", std::nullopt}, false},
        {R"({"game": "/g", "built": 1e400})", {"R", "", "", std::nullopt}, false},
    };
    for (auto& c : cases) {
        state st;
        st.Root = "R";
        EXPECT_EQ(decodeState(c.text, st), c.clean) << c.text;
        EXPECT_EQ(st.Root, c.want.Root) << c.text;
        EXPECT_EQ(st.Game, c.want.Game) << c.text;
        EXPECT_EQ(st.Built, c.want.Built) << c.text;
        EXPECT_EQ(st.Picked, c.want.Picked) << c.text;
    }
}

TEST(State, ExactFileForm) {
    state st{"C:\\Users\\Ann\\recomp", "/games/<A & B>", "", std::nullopt};
    EXPECT_EQ(encodeState(st), "{\n"
                               "  \"root\": \"C:\\\\Users\\\\Ann\\\\recomp\",\n"
                               "  \"game\": \"/games/\\u003cA \\u0026 B\\u003e\",\n"
                               "  \"built\": \"\",\n"
                               "  \"picked\": null\n"
                               "}");
    st.Picked = std::vector<std::string>{};
    EXPECT_TRUE(encodeState(st).ends_with("\"picked\": []\n}"));
    st = {"\"q\"\n\t\x01", "é\u2028", "\xff", std::vector<std::string>{"hd", "x"}};
    EXPECT_EQ(encodeState(st), "{\n"
                               "  \"root\": \"\\\"q\\\"\\n\\t\\u0001\",\n"
                               "  \"game\": \"é\\u2028\",\n"
                               "  \"built\": \"\\ufffd\",\n"
                               "  \"picked\": [\n"
                               "    \"hd\",\n"
                               "    \"x\"\n"
                               "  ]\n"
                               "}");
    // a folder whose name is not UTF-8 is never written changed: null, so the next start takes the
    // default root or detects the game again; the rest of the state is kept
    st = {"/home/\xff/recomp", "/g/\xfe", "v1", std::vector<std::string>{"a"}};
    std::string text = encodeState(st);
    EXPECT_NE(text.find("\"root\": null,\n  \"game\": null,\n  \"built\": \"v1\""), std::string::npos) << text;
    state read;
    read.Root = "R";
    EXPECT_TRUE(decodeState(text, read));
    EXPECT_EQ(read.Root, "R");
    EXPECT_EQ(read.Game, "");
    EXPECT_EQ(read.Built, "v1");

    // what is written reads back the same
    state back;
    ASSERT_TRUE(decodeState(encodeState({"/r", "/g", "v1", std::vector<std::string>{"a"}}), back));
    EXPECT_EQ(back.Picked, std::vector<std::string>{"a"});
    EXPECT_FALSE(back.Unfinished);

    // a build that never ended is marked last, and only then
    st = {"/r", "/g", "v1", std::nullopt, true};
    EXPECT_TRUE(encodeState(st).ends_with("  \"picked\": null,\n  \"unfinished\": true\n}")) << encodeState(st);
    ASSERT_TRUE(decodeState(encodeState(st), back));
    EXPECT_TRUE(back.Unfinished);
}

// A build that never ended (the window closed under it, a crash) is told of at the next start.
TEST_F(Home, LoadTellsOfABuildThatNeverEnded) {
    App a;
    file(stateFile("brackmoor"), R"({"unfinished": true})");
    a.load(game());
    EXPECT_EQ(a.msg, "The last build was stopped before it finished. Build again to carry on: finished steps are kept.");
    file(stateFile("brackmoor"), R"({"unfinished": false})");
    a.msg.clear();
    a.load(game());
    EXPECT_EQ(a.msg, "");
}

TEST_F(Home, WriteKeepsOldContentOnFailure) {
    std::string path = stateFile("x");
    ASSERT_TRUE(files::writeAtomically(path, "old"));
    EXPECT_EQ(readFile(path), "old");
    // a full disk, as the file-size limit gives it: the write fails and the old content stays
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{2, 2};
        setrlimit(RLIMIT_FSIZE, &lim);
        _exit(files::writeAtomically(path, "a much longer new content") ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path).parent_path()), fs::directory_iterator()), 1);
    // a folder that cannot be made
    EXPECT_FALSE(files::writeAtomically("/proc/none/x.json", "new"));
}

TEST_F(Home, BuiltAnswers) {
    file(stateFile("a"), R"({"built": "abc"})");
    file(stateFile("b"), R"({"built": ""})");
    file(stateFile("c"), "garbage");
    file(stateFile("d"), R"({"built": "abc", "root": 1})");
    EXPECT_TRUE(built("tamberlyx/a"));
    EXPECT_FALSE(built("tamberlyx/b"));
    EXPECT_FALSE(built("tamberlyx/c"));
    EXPECT_FALSE(built("tamberlyx/d"));
    EXPECT_FALSE(built("tamberlyx/none"));
}

// load settles the game folder in its order and opens on the done screen when launchers exist.
TEST_F(Home, LoadSettlesTheGameFolder) {
    std::string saved = (dir / "saved").string(), root = (dir / "root").string();
    App a;
    a.load(game());
    EXPECT_EQ(a.scr, scStart);
    EXPECT_EQ(a.accent, rgb(0xb8442c));
    EXPECT_EQ(a.stPath, stateFile("brackmoor"));
    EXPECT_EQ(a.st.Root, home + "/recomp");
    EXPECT_EQ(a.st.Game, "");
    EXPECT_EQ(a.found, "");
    EXPECT_FALSE(fs::exists(a.stPath)); // load writes nothing

    // the saved folder holds the game
    file(saved + "/Brackmoor.exe");
    file(stateFile("brackmoor"), R"({"root": ")" + root + R"(", "game": ")" + saved + R"("})");
    a.load(game());
    EXPECT_EQ(a.st.Root, root);
    EXPECT_EQ(a.st.Game, saved);
    EXPECT_EQ(a.found, "The folder you chose before");

    // it lost its files, but the port folder holds a copy
    fs::remove(saved + "/Brackmoor.exe");
    file(root + "/brackmoor/game/Brackmoor.exe");
    a.load(game());
    EXPECT_EQ(a.st.Game, root + "/brackmoor/game");
    EXPECT_EQ(a.found, "Already in the build folder");

    // nothing anywhere: the saved folder is dropped
    fs::remove_all(root + "/brackmoor/game");
    a.found = "stale";
    a.load(game());
    EXPECT_EQ(a.st.Game, "");
    EXPECT_EQ(a.found, "");

    // launchers in the port folder open the done screen
    file(root + "/brackmoor/Brackmoor.sh");
    a.load(game());
    EXPECT_EQ(a.scr, scDone);
    EXPECT_EQ(a.launchers, std::vector<std::string>{root + "/brackmoor/Brackmoor.sh"});

    // an accent that does not parse keeps the current one
    manifest odd = game();
    odd.Accent = "#zz";
    a.accent = rgb(0x123456);
    a.load(odd);
    EXPECT_EQ(a.accent, rgb(0x123456));
}

TEST_F(Home, SaveWritesTheFile) {
    App a;
    a.load(game());
    a.st.Game = "/g";
    a.save();
    EXPECT_EQ(readFile(a.stPath), encodeState(a.st));
    EXPECT_EQ(fs::status(a.stPath).permissions() & fs::perms::all, fs::perms(0644));
}
