// The keyboard on a headless App: the focus ring's order and look, Enter and Space, Escape, and
// the all-games list's keys and type-ahead, fed through Update as the window layers feed it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>
#include <filesystem>

#include "app.h"
#include "platform/env.h"
#include "ui/canvas.h"
#include "ui/kit.h"
#include "ui/screens.h"

using namespace ostrin;
namespace fs = std::filesystem;

namespace {

struct Keys : ::testing::Test {
    App a;
    canvas img{LW, LH};
    std::chrono::system_clock::time_point now{};

    void SetUp() override {
        for (int kind = 0; kind < 3; ++kind) a.srcs[kind] = *newFontSource(fontData(kind));
        a.clock = [this] { return now; };
        a.m.Title = "Brackmoor";
        a.m.Game.Name = "Brackmoor";
        a.m.Game.Files = {"Game.exe"};
        a.m.Choices = {{"a", "Alpha", ""}, {"b", "Beta", ""}, {"c", "Gamma", ""}};
        a.scr = scChoose;
        draw();
    }
    void draw() { Draw(a, img); }
    // One tick with these keys and text, and the frame after it.
    void keys(std::vector<keyPress> ks, std::string typed = {}) {
        input in;
        in.keys = std::move(ks);
        in.typed = std::move(typed);
        a.Update(in);
        draw();
    }
    std::string focused() { return a.focus ? a.focus->name : "(none)"; }
    // The list of all games, drawn once.
    void allGames() {
        fs::path dir = fs::temp_directory_path() / "ostrin-keys-test";
        for (const char* v : {"XDG_CONFIG_HOME", "HOME", "APPDATA", "LOCALAPPDATA", "USERPROFILE"})
            setEnv(v, dir.string());
        a.games = *loadCatalog();
        a.toPicker();
        draw();
    }
    // The title of the n-th game in the list, on the all-games tab.
    std::string title(std::size_t n) { return (*a.games)[n].Title; }
};

constexpr keyPress tab{key::tab}, backTab{key::tab, true}, enter{key::enter}, space{key::space}, escape{key::escape};

} // namespace

TEST_F(Keys, TabWalksTheEnabledRegionsInDrawingOrder) {
    // nothing focused, and nothing drawn for it, until the first key
    EXPECT_FALSE(a.focus);
    std::vector<unsigned char> before(img.pixels(), img.pixels() + std::size_t(img.stride()) * LH);
    // the cards, Back and Select all; Build is disabled while nothing is ticked
    std::vector<std::string> order;
    for (int i = 0; i < 6; ++i) {
        keys({tab});
        order.push_back(focused());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "Back", "Select all", "a"}));
    keys({backTab});
    EXPECT_EQ(focused(), "Select all");

    keys({escape, tab}); // a key after the one that acted waits: Escape went back alone
    EXPECT_EQ(a.scr, scStart);
    a.focus.reset();
    a.scr = scChoose;
    draw();
    a.Update({});
    EXPECT_EQ(0, std::memcmp(before.data(), img.pixels(), before.size())) << "a frame without keys changed";

    keys({backTab}); // from nothing, Shift+Tab starts at the end
    EXPECT_EQ(focused(), "Select all");
}

TEST_F(Keys, TheRingIsTwoAccentPixelsOutsideTheFocusedShape) {
    keys({tab}); // the first card, 266 by 56 at (36, 180)
    ASSERT_EQ(focused(), "a");
    for (auto [x, y] : {std::pair{33, 208}, {36 + 266 + 2, 208}, {169, 177}, {169, 180 + 56 + 2}})
        EXPECT_EQ(img.at(x, y), a.accent) << x << "," << y;
    // one pixel clear of the edge on every side, and the neighbour has none
    for (auto [x, y] : {std::pair{35, 208}, {36 + 266, 208}, {169, 179}, {169, 180 + 56}, {313 - 3, 208}})
        EXPECT_EQ(img.at(x, y), bg) << x << "," << y;
    EXPECT_EQ(img.at(313 + 133, 177), bg);
}

TEST_F(Keys, EnterAndSpacePressTheFocusedOneAndTheFocusStays) {
    keys({tab, space});
    EXPECT_EQ(a.st.Picked, std::vector<std::string>{"a"});
    keys({tab, tab, tab, tab});
    ASSERT_EQ(focused(), "Select all");
    keys({enter});
    EXPECT_EQ(a.st.Picked, (std::vector<std::string>{"a", "b", "c"}));
    // the button now reads "Select none" in the same place: the focus stays on it
    keys({});
    EXPECT_EQ(focused(), "Select none");
    keys({tab});
    EXPECT_EQ(focused(), "Build 3"); // enabled now, so it joined the order

    // a click puts the ring away
    input click;
    click.left = true, click.cx = 1, click.cy = 1;
    a.Update(click);
    draw();
    EXPECT_FALSE(a.focus);
    keys({enter});
    EXPECT_EQ(a.scr, scChoose);
}

TEST_F(Keys, EscapeGoesBackButNeverCancels) {
    a.scr = scWork;
    draw();
    keys({escape});
    EXPECT_EQ(a.scr, scWork);
    EXPECT_FALSE(a.cancelled);
    a.details = true;
    draw();
    keys({escape});
    EXPECT_FALSE(a.details);
    EXPECT_EQ(a.scr, scWork);
    keys({escape});
    EXPECT_EQ(a.scr, scWork);
    EXPECT_FALSE(a.cancelled);

    a.scr = scFail;
    draw();
    keys({escape});
    EXPECT_EQ(a.scr, scStart);
}

// A key that leads to another screen puts the focus on its first region, so a player on the keyboard,
// a controller or a screen reader lands in it; a click leads there with no ring.
TEST_F(Keys, AKeyToAnotherScreenLandsInIt) {
    keys({tab, tab, tab, tab});
    ASSERT_EQ(focused(), "Back");
    keys({enter});
    ASSERT_EQ(a.scr, scStart);
    keys({});
    EXPECT_EQ(focused(), "Choose folder…");
    EXPECT_EQ(a.scene.focus >= 0 ? a.scene.nodes[std::size_t(a.scene.focus)].name : "", "Choose folder…");

    // the same screen with the focused region gone: no ring, as before
    a.focus.reset();
    a.scr = scChoose;
    draw();
    keys({tab, space}); // the first card ticked: Build turns on, and the focus stays on the card
    EXPECT_EQ(focused(), "a");

    // by the mouse: the screen changes, and no ring comes
    input click;
    click.left = true, click.cx = 40, click.cy = 530; // Back
    a.Update(click);
    draw();
    keys({});
    EXPECT_EQ(a.scr, scStart);
    EXPECT_FALSE(a.focus);
}

// A close during a build asks first: Escape or "Keep building" keep it, a second close request or
// "Stop and close" end the program with the logs saying why; a close with no build, or a quit
// request from the system, ends it at once.
TEST_F(Keys, CloseDuringABuildAsksFirst) {
    const std::string question = "A build is running. Stop it and close?";
    auto asked = [&] {
        for (auto& h : a.hits)
            if (h.name != "Keep building" && h.name != "Stop and close") return false;
        return a.asking && a.hits.size() == 2;
    };
    // windDown waits for the build's task to end; here nothing runs it, so a stand-in ends it
    auto ends = [&](input in) {
        std::jthread task([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::lock_guard lock(a.mu);
            a.running = false;
        });
        return !a.Update(in);
    };
    input close;
    close.close = true;
    struct {
        const char* how;
        std::function<void()> keep;
    } keeps[] = {
        {"Escape", [&] { keys({escape}); }},
        {"Tab, Enter", [&] { keys({tab, enter}); }},
        {"a click", [&] {
             input in;
             in.left = true, in.cx = 300, in.cy = 320; // "Keep building"
             a.Update(in);
             draw();
         }},
    };
    for (auto& k : keeps) {
        a.scr = scWork, a.running = true;
        draw();
        ASSERT_TRUE(a.Update(close)) << k.how;
        draw();
        a.Update(input{}); // the question's regions
        EXPECT_TRUE(asked()) << k.how;
        k.keep();
        EXPECT_FALSE(a.asking) << k.how;
        EXPECT_FALSE(a.cancelled) << k.how;
    }

    // a second close request, or the answer to stop
    ASSERT_TRUE(a.Update(close));
    EXPECT_TRUE(ends(close));
    EXPECT_EQ(a.stopWhy, closedWhy);

    a.running = true, a.asking = false, a.stopWhy.clear();
    ASSERT_TRUE(a.Update(close));
    draw();
    a.Update(input{});
    input stop;
    stop.left = true, stop.cx = 500, stop.cy = 320; // "Stop and close"
    EXPECT_TRUE(a.Update(stop));
    EXPECT_TRUE(ends(input{}));
    EXPECT_EQ(a.stopWhy, closedWhy);

    // the question goes by itself when the build ends first
    a.running = true, a.asking = false, a.closeConfirmed = false;
    ASSERT_TRUE(a.Update(close));
    a.running = false;
    EXPECT_TRUE(a.Update(input{}));
    EXPECT_FALSE(a.asking);

    // no build: a close ends at once; a quit request never asks
    EXPECT_FALSE(a.Update(close));
    a.running = true, a.stopWhy.clear();
    input quit;
    quit.quit = true;
    EXPECT_TRUE(ends(quit));
    EXPECT_EQ(a.stopWhy, endedWhy);
    EXPECT_FALSE(a.asking);
}

TEST_F(Keys, ListKeysMoveThroughTheGamesAndScroll) {
    allGames();
    std::size_t n = a.games->size(), last = n - 1;
    // the list's height below the platform tabs (one row of them or more), as the first game shows it
    int height = 0;
    for (const hit& h : a.nextHits)
        if (h.name == title(0)) height = 540 - h.r.y0;
    ASSERT_GT(height, 0);
    std::size_t page = 3 * std::size_t(height / 38);
    double bottom = double((n + 2) / 3) * 38 - 6 - height; // the list's overflow
    struct {
        key k;
        std::size_t want;
        double scroll;
    } steps[] = {
        {key::down, 0, 0},  // from nothing: the first
        {key::down, 3, 0},  // a row down
        {key::right, 4, 0}, // the next
        {key::left, 3, 0},
        {key::up, 0, 0},
        {key::up, 0, 0}, // stays at the top
        {key::pageDown, page, double(page / 3) * 38 + 32 - height},
        {key::end, last, bottom},
        {key::down, last, bottom},
        {key::pageUp, last - page, 38.0 * double((last - page) / 3)},
        {key::home, 0, 0},
    };
    for (auto& s : steps) {
        keys({{s.k}});
        EXPECT_EQ(focused(), title(s.want)) << int(s.k);
        EXPECT_NEAR(a.scroll, s.scroll, 1e-9) << int(s.k);
        EXPECT_GE(a.nextFocusAt, 0) << "the focused game is out of view: " << int(s.k);
    }
}

TEST_F(Keys, TypingJumpsToTheNextTitle) {
    allGames();
    auto starting = [&](std::string_view p) {
        std::vector<std::string> out;
        for (auto& e : *a.games) {
            std::string t = e.Title;
            for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
            if (t.starts_with(p)) out.push_back(e.Title);
        }
        return out;
    };
    // a letter that starts more than one title, and two letters that start one of them only
    std::string letter;
    for (char c = 'a'; c <= 'z' && letter.empty(); ++c)
        if (starting(std::string(1, c)).size() >= 2) letter = std::string(1, c);
    ASSERT_FALSE(letter.empty());
    std::vector<std::string> withLetter = starting(letter);

    keys({}, letter);
    EXPECT_EQ(focused(), withLetter[0]);
    now += std::chrono::milliseconds(300);
    keys({}, letter); // the same letter again: the next one
    EXPECT_EQ(focused(), withLetter[1]);
    now += std::chrono::seconds(2);
    std::string upper = letter;
    upper[0] = char(std::toupper(static_cast<unsigned char>(upper[0])));
    keys({}, upper); // after a pause a new search, in either case, from the one after the focus
    EXPECT_EQ(focused(), withLetter.size() > 2 ? withLetter[2] : withLetter[0]);

    // letters in quick succession add up to a prefix, found from the focused game on
    std::string two = withLetter.back().substr(0, 2);
    now += std::chrono::seconds(2);
    keys({}, two.substr(0, 1));
    now += std::chrono::milliseconds(200);
    keys({}, two.substr(1));
    EXPECT_EQ(focused().substr(0, 2), two);

    // spaces and text no title starts with leave the focus where it is
    std::string was = focused();
    now += std::chrono::seconds(2);
    keys({}, " \t");
    keys({}, "\u00e9\u00e9\u00e9");
    EXPECT_EQ(focused(), was);
}
