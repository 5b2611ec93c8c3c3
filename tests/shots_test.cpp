// The screenshot mode driven headless: which files the series writes and when it ends, the work
// screen's sample, the sample Steam folder, a folder that cannot be written, and fast displays.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <unistd.h>

#include "app.h"
#include "ui/screens.h"
#include "ui/shots.h"
#include "scratch.h"

using namespace ostrin;
namespace fs = std::filesystem;

namespace {

struct Shots : ::testing::Test {
    fs::path dir = testDir("shots");
    App a;
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir / "tmp");
        setenv("TMPDIR", (dir / "tmp").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
        prepare(a, "shots");
    }
    // A one-game record with sample fonts and game, saving into dir/<folder>.
    void prepare(App& x, const std::string& folder) {
        for (int kind = 0; kind < 3; ++kind) x.srcs[kind] = *newFontSource(fontData(kind));
        x.m.Title = "Brackmoor";
        x.m.Repo = "tamberlyx/brackmoor";
        x.m.Game.Steam = "Brackmoor";
        x.m.Game.Files = {"Brackmoor.exe|other.exe", "base?/*.dll"};
        x.st.Root = (dir / "root").string();
        x.shots = (dir / folder).string();
    }
    void TearDown() override {
        unsetenv("TMPDIR");
        fs::remove_all(dir);
    }
    // The frame loop without a window: draws per tick as given, until the series ends.
    std::vector<std::string> run(App& x, int drawsPerTick = 1) {
        canvas img(LW, LH);
        while (x.Update({}))
            for (int i = 0; i < drawsPerTick; ++i) Draw(x, img);
        std::vector<std::string> files;
        std::error_code ec;
        for (auto it = fs::directory_iterator(x.shots, ec); !ec && it != fs::directory_iterator(); ++it)
            files.push_back(it->path().filename().string());
        std::ranges::sort(files);
        return files;
    }
};

const std::vector<std::string> six{"screen-0.png", "screen-1.png", "screen-2.png",
                                   "screen-3.png", "screen-4.png", "screen-5.png"};

} // namespace

TEST_F(Shots, SixScenesWithoutChoicesSevenWith) {
    EXPECT_EQ(run(a, 3), six); // a display faster than the ticks still saves one file per scene
    EXPECT_EQ(a.frame, 50);    // scene 6 would be set on tick 49: quitting instead, the end on tick 50

    // the sample Steam folder: the first alternative of each entry, wildcards made concrete
    fs::path game = dir / "tmp/SteamLibrary/steamapps/common/Brackmoor";
    EXPECT_TRUE(fs::exists(game / "Brackmoor.exe"));
    EXPECT_FALSE(fs::exists(game / "other.exe"));
    EXPECT_TRUE(fs::exists(game / "basex/game.dll"));

    App b;
    prepare(b, "shots2");
    b.m.Choices = {{"a", "A", ""}, {"b", "B", ""}, {"c", "C", ""}, {"d", "D", ""}, {"e", "E", ""}};
    auto seven = six;
    seven.push_back("screen-6.png");
    EXPECT_EQ(run(b), seven);
    EXPECT_EQ(b.st.Picked, (std::vector<std::string>{"a", "e"})); // every fourth choice, from the first
    EXPECT_EQ(b.frame, 58);
}

TEST_F(Shots, TheWorkScreensSample) {
    canvas img(LW, LH);
    std::vector<drawnText> texts;
    while (a.shotN < 3 && a.Update({})) {
        texts.clear();
        img.trace(&texts);
        Draw(a, img);
        img.trace(nullptr);
    }
    EXPECT_EQ(a.scr, scWork);
    auto has = [&](const std::string& s) {
        return std::ranges::any_of(texts, [&](const drawnText& t) { return t.s.starts_with(s); });
    };
    EXPECT_TRUE(has("12m34s so far"));
    EXPECT_TRUE(has("Step 4 of 11"));
    EXPECT_EQ(a.lines.size(), 8u);
}

TEST_F(Shots, UnwritableFolderAndAllGames) {
    a.shots = "/proc/none/shots";
    EXPECT_EQ(run(a), std::vector<std::string>{});
    EXPECT_EQ(a.frame, 50); // the series still ends on time
    EXPECT_EQ(a.shotN, 6);

    App b;
    prepare(b, "pick");
    b.m = manifest{};
    b.games = std::vector<entry>{{"o/a", "A", "PC"}};
    b.scr = scPick;
    EXPECT_EQ(run(b), std::vector<std::string>{"screen-0.png"});
}
