// The frame loop both window layers share, driven as a window layer drives it, on the all-games
// list: a press between ticks is one click, the wheel and a close reach the next tick, a frame
// presents only the rows that changed and nothing when nothing did, and the cursor and title are
// reported once per change.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "app.h"
#include "manifest.h"
#include "picker.h"
#include "platform/env.h"
#include "platform/frame.h"
#include "platform/pad.h"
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

// The screenshot mode's window, opened on a desktop, draws no hover where the pointer rests.
TEST_F(FrameDriver, PicturesShowNoHover) {
    ASSERT_TRUE(tick(away));
    ASSERT_TRUE(tick(away));
    a.shots = (dir / "shots").string();
    auto hover = loop.step(LW, LH, 1, over(a.nextHits.at(1).r)); // no tick due: no scene changes
    ASSERT_TRUE(hover);
    EXPECT_TRUE(hover->empty());
    EXPECT_FALSE(a.hover);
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

TEST_F(FrameDriver, DrawsOnlyWhenSomethingCanHaveChanged) {
    ASSERT_TRUE(tick(away));
    ASSERT_TRUE(tick(away));
    rect tab = a.nextHits.at(1).r;
    // Each kind of change and whether the frame after it draws.
    struct {
        const char* what;
        std::function<pointer()> change;
        bool draws;
    } cases[] = {
        {"nothing", [&] { return away; }, false},
        {"the pointer onto a tab", [&] { return over(tab); }, true},
        {"the pointer within it",
         [&] {
             return pointer{tab.x0 + 1, tab.y0 + 1, true, false};
         },
         false},
        {"the pointer off it", [&] { return away; }, true},
        {"a key", [&] { return loop.key({key::tab}), away; }, true},
        {"text typed", [&] { return loop.type("q"), away; }, true},
        {"a press", [&] { return loop.press(1, 1), away; }, true},
        {"the wheel", [&] { return loop.wheel(1), away; }, true},
        {"a task's hand-off", [&] { return a.ui([] {}), away; }, true},
        {"a change a task made", [&] { return a.changed(), away; }, true},
        {"the window uncovered", [&] { return loop.invalidate(), away; }, true},
        {"nothing again", [&] { return away; }, false},
    };
    for (auto& c : cases) {
        pointer p = c.change();
        long long before = a.draws;
        ASSERT_TRUE(tick(p));
        ASSERT_TRUE(tick(p)); // and the tick after it: once is enough
        EXPECT_EQ(a.draws - before, c.draws ? 1 : 0) << c.what;
    }

    // the work screen moves by itself: a frame every tick, and none between ticks
    a.scr = scWork;
    a.changed();
    ASSERT_TRUE(tick(away));
    long long before = a.draws;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(tick(away));
    EXPECT_EQ(a.draws - before, 3);
    // a step before the next tick draws nothing; on a machine so busy that the step ends after the
    // tick was due, it rightly drew, and there is nothing to check
    auto due = loop.due();
    ASSERT_TRUE(loop.step(LW, LH, 1, away));
    if (frameClock::now() < due) {
        EXPECT_EQ(a.draws - before, 3);
    }
}

TEST_F(FrameDriver, TaskbarAndAttentionAreReportedOnce) {
    ASSERT_TRUE(tick(away));
    EXPECT_EQ(loop.newTaskbar(), std::nullopt); // nothing to show on the list
    a.scr = scWork;
    EXPECT_EQ(loop.newTaskbar(), taskbarState{taskbarState::busy});
    EXPECT_EQ(loop.newTaskbar(), std::nullopt);
    a.step = 3, a.steps = 5;
    EXPECT_EQ(loop.newTaskbar(), (taskbarState{taskbarState::steps, 2, 5}));
    a.scr = scFail;
    EXPECT_EQ(loop.newTaskbar(), taskbarState{taskbarState::failed});

    EXPECT_EQ(loop.attention(), std::nullopt);
    a.attention = "Brackmoor is ready to play";
    EXPECT_EQ(loop.attention(), "Brackmoor is ready to play");
    EXPECT_EQ(loop.attention(), std::nullopt);
}

// A controller on the all-games list, through the loop: its directions move in the list's grid (a
// Tab would go to the next tab), a shoulder reaches the tabs, which the arrows never do, and with
// the window in the background it does nothing, nor when the window comes back while still held.
TEST_F(FrameDriver, AControllerOnTheList) {
    ASSERT_TRUE(tick(away));
    ASSERT_TRUE(tick(away));
    auto push = [&](const padState& s) {
        loop.pad({}); // let go since the last push
        loop.pad(s);
        return tick(away).has_value();
    };
    auto focused = [&] { return a.focus ? a.focus->name : "(none)"; };
    const std::string first = (*a.games)[0].Title, second = (*a.games)[1].Title, below = (*a.games)[3].Title;

    ASSERT_TRUE(push({.rb = true}));
    EXPECT_EQ(focused(), "All games");
    ASSERT_TRUE(push({.right = true}));
    EXPECT_EQ(focused(), first);
    ASSERT_TRUE(push({.x = 0.9}));
    EXPECT_EQ(focused(), second);
    ASSERT_TRUE(push({.down = true}));
    EXPECT_EQ(focused(), (*a.games)[4].Title);
    ASSERT_TRUE(push({.left = true}));
    EXPECT_EQ(focused(), below);

    loop.focus(false);
    loop.pad({.up = true});
    ASSERT_TRUE(tick(away));
    loop.focus(true);
    loop.pad({.up = true});
    ASSERT_TRUE(tick(away));
    EXPECT_EQ(focused(), below);
    ASSERT_TRUE(push({.up = true}));
    EXPECT_EQ(focused(), first);
}
