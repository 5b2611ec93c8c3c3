// The all-games picker's logic: the tab order, returning to the list, and picks against a local
// server, where only the latest of overlapping picks is applied.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <unistd.h>

#include "app.h"
#include "httpd.h"
#include "picker.h"
#include "ui/canvas.h"
#include "ui/kit.h"
#include "ui/screens.h"
#include "scratch.h"

using namespace ostrin;
namespace fs = std::filesystem;

TEST(Picker, TabsOfTheCatalogue) {
    auto cat = loadCatalog();
    ASSERT_TRUE(cat);
    EXPECT_EQ(platforms(*cat), (std::vector<std::string>{"PC", "OS", "N64", "Xbox 360", "Game Boy Color", "Neo Geo",
                                                         "Xbox", "Arcade", "SNES"}));
    // equal counts keep the order in which they first occur
    std::vector<entry> few{{"", "", "B"}, {"", "", "A"}, {"", "", "C"}, {"", "", "A"}, {"", "", "C"}};
    EXPECT_EQ(platforms(few), (std::vector<std::string>{"A", "C", "B"}));
}

namespace {

struct Pick : ::testing::Test {
    fs::path dir = testDir("picker");
    testing_httpd::server srv{47821};
    App a;
    void SetUp() override {
        ASSERT_TRUE(srv.ok);
        fs::remove_all(dir);
        setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
        setenv("HOME", (dir / "home").c_str(), 1);
        fs::create_directories(dir / "cfg/ostrin-launcher");
        std::ofstream(dir / "cfg/ostrin-launcher/b.json") << R"({"built": "v3"})";
        a.games = std::vector<entry>{{"o/a", "Game A", "PC"}, {"o/b", "Game B", "PC"}, {"o/none", "Nothing", "OS"}};
        a.toPicker();
    }
    void TearDown() override { fs::remove_all(dir); }
    void serve(const std::string& repo, const std::string& tag, const std::string& title, bool slow = false) {
        std::string list = R"([{"tag_name": ")" + tag + R"("}])";
        if (slow) list += std::string(30 * 1024, ' '); // about 1.5 seconds at the server's trickle
        srv.route("/api/repos/" + repo + "/releases?per_page=5", {.body = list, .slow = slow});
        srv.route("/raw/" + repo + "/" + tag + "/launcher/launcher.json",
                  {.body = R"({"title": ")" + title + R"(", "repo": ")" + repo + R"(", "accent": "#123456"})"});
    }
    // Ticks the frame loop for a while, so that answers still on their way arrive.
    void tick(int ms) {
        for (int i = 0; i < ms / 10; ++i) {
            a.Update({});
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

} // namespace

TEST_F(Pick, ToPickerShowsTheListAndBuiltMarks) {
    EXPECT_EQ(a.scr, scPick);
    EXPECT_EQ(a.title, "Ostrin launcher v1.0.0");
    EXPECT_EQ(a.isBuilt, (std::vector<bool>{false, true, false}));
    a.accent = rgb(0x123456);
    a.m.Title = "x";
    a.plat = "OS";
    a.scroll = 40;
    a.toPicker();
    EXPECT_EQ(a.accent, defaultAccent);
    EXPECT_EQ(a.m.Title, "");
    EXPECT_EQ(a.plat, "OS"); // the tab and position stay
    EXPECT_EQ(a.scroll, 40);
}

TEST_F(Pick, OnlyTheLatestPickApplies) {
    serve("o/a", "v1", "Game A", true);
    serve("o/b", "v2", "Game B");
    a.pick((*a.games)[0]);
    EXPECT_EQ(a.msg, "Getting Game A…");
    a.pick((*a.games)[1]);
    EXPECT_EQ(a.msg, "Getting Game B…");
    tick(2500); // A's slow answer arrives after B's and is dropped
    EXPECT_EQ(a.m.Title, "Game B");
    EXPECT_EQ(a.commit, "v2");
    EXPECT_EQ(a.msg, "");
    EXPECT_EQ(a.scr, scStart);
    EXPECT_EQ(a.accent, rgb(0x123456));
    EXPECT_EQ(a.title, "Game B — ostrin launcher v1.0.0");
}

TEST_F(Pick, AFailedPickLeavesTheList) {
    srv.route("/api/repos/o/none/releases?per_page=5", {.body = "[]"});
    a.pick((*a.games)[2]);
    tick(500);
    EXPECT_EQ(a.msg, "Couldn't get Nothing: o/none has no release yet");
    EXPECT_EQ(a.scr, scPick);
    EXPECT_EQ(a.commit, "c0ffee");
}

// A pick without a network says so in words; the client's own text goes to the launcher log.
TEST(Picker, NoConnectionInWords) {
    fs::path dir = testDir("picker-offline");
    fs::remove_all(dir);
    setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
    setenv("HOME", (dir / "home").c_str(), 1);
    App a; // nothing listens on the hosts' port
    a.games = std::vector<entry>{{"o/brackmoor", "Brackmoor", "PC"}};
    a.toPicker();
    a.pick((*a.games)[0]);
    for (int i = 0; i < 500 && a.msg == "Getting Brackmoor…"; ++i) {
        a.Update({});
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(a.msg, "Couldn't get Brackmoor: no connection to GitHub. Check the internet connection.");
    EXPECT_EQ(a.scr, scPick);
    std::ifstream f(dir / "cfg/ostrin-launcher/launcher.log");
    std::string log((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("couldn't get o/brackmoor: http://127.0.0.1:47821/api/repos/o/brackmoor/releases?per_page=5: "),
              std::string::npos)
        << log;
    fs::remove_all(dir);
}

// The list screen drawn headless: tabs, rows clipped to the visible area, clamped scrolling, marks.
TEST_F(Pick, ListScreenLayout) {
    auto cat = loadCatalog();
    ASSERT_TRUE(cat);
    a.games = *cat;
    a.toPicker();
    for (int kind = 0; kind < 3; ++kind) a.srcs[kind] = *newFontSource(fontData(kind));
    a.isBuilt[1] = true;
    canvas img(LW, LH);
    auto draw = [&] {
        Draw(a, img);
        a.Update({}); // the regions of this pass become the clickable ones
    };

    draw();
    // ten tabs in two rows (they do not fit one), then the game buttons in view: the list starts
    // below the second row, at 198, and is 342 high, so rows 0 to 8 show whole
    ASSERT_EQ(a.hits.size(), 10u + 27u);
    EXPECT_EQ(a.hits[9].r.y0, 150);
    EXPECT_EQ(a.hits[10].r.y0, 198);
    EXPECT_EQ(a.hits[10 + 26].r.y1, 534);
    EXPECT_EQ(img.at(36 + 280 + 14, 198 + 16), good); // the built mark of the second game
    // the thumb: 342 * 342 / 1058, about 110.6 high, from the top of the list
    EXPECT_EQ(img.at(874, 198 + 2), edge);
    EXPECT_EQ(img.at(874, 198 + 108), edge);
    EXPECT_EQ(img.at(874, 198 + 114), bg);
    a.scroll = 2;
    draw();
    const hit& cut = a.hits.back(); // row 9 now starts at 538: only two pixels show
    EXPECT_EQ(cut.r.y0, 538);
    EXPECT_EQ(cut.r.y1, 540);

    a.scroll = 5000;
    draw();
    EXPECT_EQ(a.scroll, 716); // 28 rows: 1058 high, 716 more than the area
    a.scroll = -40;
    draw();
    EXPECT_EQ(a.scroll, 0);

    // a tab: its own games from the top, and a short list never scrolls
    a.scroll = 300;
    input click;
    click.cx = a.hits[9].r.x0 + 2, click.cy = a.hits[9].r.y0 + 2, click.left = true;
    a.Update(click);
    EXPECT_EQ(a.plat, "SNES");
    EXPECT_EQ(a.scroll, 0);
    a.scroll = 50;
    draw();
    EXPECT_EQ(a.scroll, 0);
    EXPECT_EQ(a.hits.size(), 10u + 2u);
}
