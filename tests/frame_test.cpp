// The frame loop both window layers share, driven as a window layer drives it, on the all-games
// list: a press between ticks is one click, the wheel and a close reach the next tick, a frame
// presents only the rows that changed and nothing when nothing did, and the cursor and title are
// reported once per change.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app.h"
#include "env.h"
#include "manifest.h"
#include "picker.h"
#include "platform/frame.h"
#include "ui/canvas.h"

using namespace ostrin;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct FrameDriver : ::testing::Test {
    fs::path dir = fs::temp_directory_path() /
                   ("ostrin-frame-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    App a;
    frameLoop loop{a};
    pointer away; // not over the window

    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const char* v : {"XDG_CONFIG_HOME", "HOME", "APPDATA", "LOCALAPPDATA", "USERPROFILE"})
            setEnv(v, dir.string());
        for (int kind = 0; kind < 3; ++kind) a.srcs[kind] = *newFontSource(fontData(kind));
        a.games = *loadCatalog();
        a.isBuilt.assign(a.games->size(), false);
        a.toPicker();
    }
    void TearDown() override { fs::remove_all(dir); }

    // A frame after the next tick is due.
    std::optional<rows> tick(pointer p) {
        std::this_thread::sleep_for(40ms);
        return loop.step(LW, LH, 1, p);
    }
    pointer over(const rect& r) { return {(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2, true, false}; }
};

} // namespace

TEST_F(FrameDriver, APressBetweenTicksIsOneClick) {
    ASSERT_TRUE(tick(away)); // the first frame registers the list's tabs
    ASSERT_TRUE(tick(away));
    rect tab = a.nextHits.at(1).r;
    pointer p = over(tab);
    loop.press(p.x, p.y); // down and up again before the next tick
    ASSERT_TRUE(tick(p));
    EXPECT_EQ(a.plat, platforms(*a.games).at(0));
    a.plat.clear();
    ASSERT_TRUE(tick(p)); // nothing pressed since
    EXPECT_EQ(a.plat, "");
}

TEST_F(FrameDriver, PresentsOnlyWhatChanged) {
    auto first = tick(away);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first, 0);
    EXPECT_EQ(first->last, LH);
    EXPECT_TRUE(loop.resized());

    ASSERT_TRUE(tick(away)); // a frame drawn at once, unlike the first
    std::vector<drawnText> drawn;
    loop.image()->trace(&drawn);
    auto same = loop.step(LW, LH, 1, away); // no tick due yet, the pointer where it was
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->empty());
    EXPECT_TRUE(drawn.empty()) << "drew the same frame again";
    EXPECT_FALSE(loop.resized());
    loop.image()->trace(nullptr);

    // the pointer over a tab changes its colour: those rows and no others
    rect tab = a.nextHits.at(1).r;
    auto hover = loop.step(LW, LH, 1, over(tab));
    ASSERT_TRUE(hover);
    EXPECT_FALSE(hover->empty());
    EXPECT_GE(hover->first, tab.y0 - 1);
    EXPECT_LE(hover->last, tab.y1 + 1);

    loop.invalidate(); // the window lost its pixels
    auto all = loop.step(LW, LH, 1, over(tab));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->first, 0);
    EXPECT_EQ(all->last, LH);

    ASSERT_TRUE(loop.step(LW, LH, 1.5, over(tab))); // a new scale makes a new image
    EXPECT_TRUE(loop.resized());
    EXPECT_EQ(loop.image()->width(), int(LW * 1.5));
}

TEST_F(FrameDriver, WheelCloseCursorAndTitle) {
    ASSERT_TRUE(tick(away));
    EXPECT_EQ(loop.newTitle(), a.title);
    EXPECT_EQ(loop.newTitle(), std::nullopt); // reported once

    loop.wheel(-1); // one notch toward the player
    ASSERT_TRUE(tick(away));
    EXPECT_EQ(a.scroll, 38);

    rect tab = a.nextHits.at(0).r;
    ASSERT_TRUE(tick(over(tab)));
    ASSERT_TRUE(tick(over(tab))); // drawn with the pointer over it, then seen by a tick
    EXPECT_EQ(loop.handCursor(), true);
    EXPECT_EQ(loop.handCursor(), std::nullopt);
    ASSERT_TRUE(tick(away));
    ASSERT_TRUE(tick(away));
    EXPECT_EQ(loop.handCursor(), false);

    loop.close();
    EXPECT_EQ(tick(away), std::nullopt);
}
