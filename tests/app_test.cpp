// The frame loop driven headless through the input seam: clicks, regions, the hand-off queue,
// the wheel, the end of the loop; and the making of the record in both modes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app.h"
#include "term/term.h"
#include "ui/canvas.h"
#include "ui/kit.h"
#include "ui/screens.h"

using namespace ostrin;

namespace {

// A record whose last draw pass registered the given regions; each click appends the region's name.
struct clicks {
    App a;
    std::string log;
    void regions(std::vector<std::pair<rect, std::string>> rs) {
        a.nextHits.clear();
        for (auto& [r, name] : rs) a.nextHits.push_back({r, [this, name] { log += name; }, name});
    }
    bool tick(int cx, int cy, bool left) {
        input in;
        in.cx = cx, in.cy = cy, in.left = left;
        return a.Update(in);
    }
};

} // namespace

// Only the press edge clicks: holding does not repeat, releasing does nothing, and a press that
// starts outside every region and is dragged onto one runs nothing.
TEST(FrameLoop, ClickOnPressEdgeOnly) {
    clicks c;
    c.regions({{{10, 10, 50, 30}, "b"}});
    c.tick(20, 20, true);
    for (int i = 0; i < 90; ++i) c.tick(20, 20, true);
    c.tick(20, 20, false);
    EXPECT_EQ(c.log, "b");
    c.tick(100, 100, true);
    c.tick(20, 20, true);
    c.tick(20, 20, false);
    EXPECT_EQ(c.log, "b");
    c.tick(20, 20, true);
    EXPECT_EQ(c.log, "bb");
}

TEST(FrameLoop, HalfOpenRegionsAtScale) {
    struct {
        double k;
        int cx, cy;
        bool inside;
    } cases[] = {
        {1.5, 1012, 244, true}, // logical (674, 162): the top-left corner is inside
        {1, 674, 162, true},    {1, 843, 201, true},     {1, 844, 180, false}, // right edge
        {1, 700, 202, false},                                                  // bottom edge
        {1, 673, 180, false},   {1.5, 1266, 244, false},                       // logical 844: the right edge at scale
        {1.5, 1265, 244, true},                                                // logical 843.33, truncated to 843
    };
    for (auto& t : cases) {
        clicks c;
        c.a.k = t.k;
        c.regions({{{674, 162, 844, 202}, "x"}});
        c.tick(t.cx, t.cy, true);
        EXPECT_EQ(c.log == "x", t.inside) << t.k << " " << t.cx << "," << t.cy;
    }
    // a region that starts one logical pixel further right misses the same click
    clicks c;
    c.a.k = 1.5;
    c.regions({{{675, 162, 844, 202}, "x"}});
    c.tick(1012, 244, true);
    EXPECT_EQ(c.log, "");
}

TEST(FrameLoop, FirstRegisteredRegionWins) {
    clicks c;
    c.regions({{{0, 0, 100, 100}, "first"}, {{50, 50, 150, 150}, "second"}});
    c.tick(60, 60, true);
    EXPECT_EQ(c.log, "first");
    c.tick(60, 60, false);
    c.tick(120, 120, true);
    EXPECT_EQ(c.log, "firstsecond");
}

// Regions live one draw pass: a tick makes the latest pass's list current, and without a new pass
// the previous regions stay.
TEST(FrameLoop, RegionsFollowTheLatestDrawPass) {
    clicks c;
    c.tick(20, 20, true); // nothing drawn yet: no region can act
    c.tick(20, 20, false);
    c.regions({{{0, 0, 40, 40}, "a"}});
    c.tick(0, 0, false);
    c.tick(20, 20, true);
    c.tick(20, 20, false);
    EXPECT_EQ(c.log, "a");
    c.regions({{{100, 100, 140, 140}, "b"}});
    c.tick(20, 20, true);
    EXPECT_EQ(c.log, "a");
}

// Actions handed over run on the next tick in order; one queued by an action waits a further tick.
TEST(FrameLoop, HandOffOrderAcrossTicks) {
    App a;
    std::vector<std::string> ran;
    std::thread t([&] {
        a.ui([&] {
            ran.push_back("first");
            a.ui([&] { ran.push_back("queued by first"); });
        });
        a.ui([&] { ran.push_back("second"); });
    });
    t.join();
    EXPECT_TRUE(ran.empty());
    ASSERT_TRUE(a.Update({}));
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    ASSERT_TRUE(a.Update({}));
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "queued by first"}));
    EXPECT_EQ(a.frame, 2);
}

TEST(FrameLoop, WheelScrollsOnlyThePicker) {
    App a;
    input in;
    in.wheel = -1; // one notch toward the player
    for (screen s : {scStart, scWork, scDone, scFail, scChoose}) {
        a.scr = s;
        a.Update(in);
        EXPECT_EQ(a.scroll, 0) << s;
    }
    a.scr = scPick;
    a.Update(in);
    EXPECT_EQ(a.scroll, 38);
    in.wheel = 2.5;
    a.Update(in);
    EXPECT_EQ(a.scroll, 38 - 95);
}

// A close request or quitting ends the loop on that tick; nothing else of the tick runs.
TEST(FrameLoop, CloseAndQuittingEndTheLoop) {
    for (bool close : {true, false}) {
        clicks c;
        c.a.quitting = !close;
        c.regions({{{0, 0, 10, 10}, "x"}});
        bool ranQueued = false;
        c.a.ui([&] { ranQueued = true; });
        input in;
        in.close = close;
        in.left = true;
        EXPECT_FALSE(c.a.Update(in));
        EXPECT_EQ(c.a.frame, 1);
        EXPECT_FALSE(ranQueued);
        EXPECT_EQ(c.log, "");
    }
}

// Closing the window while a setup runs kills its process tree on that same tick.
TEST(FrameLoop, CloseKillsTheRunningSetup) {
    App a;
    auto p = term::Start("/", "/bin/sh", {"-c", "sleep 30 & sleep 30"});
    ASSERT_TRUE(p) << p.error();
    a.proc = std::move(*p);
    std::thread drain([&] {
        char buf[256];
        while (a.proc->Read(buf).value_or(0) > 0) {}
    });
    input in;
    in.close = true;
    EXPECT_FALSE(a.Update(in));
    drain.join();
    EXPECT_EQ(a.proc->Wait(), 128 + 9);
}

TEST(FrameLoop, LayoutAndDraw) {
    App a;
    EXPECT_EQ(a.Layout(900, 580, 1.5), std::make_pair(1350, 870));
    EXPECT_EQ(a.k, 1.5);
    EXPECT_EQ(a.Layout(901, 581, 1.25), std::make_pair(1126, 726));

    a.hover = true;
    a.nextHits.push_back({{0, 0, 1, 1}, [] {}, ""});
    canvas img(1126, 726);
    Draw(a, img);
    EXPECT_FALSE(a.hover);
    // the previous pass's regions are gone (the start screen registers its own)
    for (const hit& h : a.nextHits) EXPECT_NE(h.r.x1, 1);
    // the left margin below the header is background on every screen
    auto px = reinterpret_cast<const std::uint32_t*>(img.pixels() + 400 * img.stride())[20];
    EXPECT_EQ(px, 0xff000000u | bg.r << 16 | bg.g << 8 | bg.b);
}

TEST(NewApp, BothModes) {
    // a home of its own, with nothing saved and no game anywhere
    std::string home = std::filesystem::temp_directory_path() / ("ostrin-app-" + std::to_string(getpid()));
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/cfg").c_str(), 1);
    unsetenv("OSTRIN_LAUNCHER");
    auto one = newApp(false);
    ASSERT_TRUE(one) << one.error().text;
    EXPECT_STREQ(std::getenv("OSTRIN_LAUNCHER"), "1");
    EXPECT_FALSE((*one)->games);
    EXPECT_EQ((*one)->m.Repo, "tamberlyx/brackmoor");
    EXPECT_EQ((*one)->lines, std::vector<std::string>{""});
    EXPECT_EQ((*one)->accent, rgb(0xb8442c)); // the manifest's, applied by load
    EXPECT_EQ((*one)->scr, scStart);
    EXPECT_EQ((*one)->st.Root, home + "/recomp");
    for (auto& s : (*one)->srcs) EXPECT_TRUE(s);

    auto all = newApp(true);
    ASSERT_TRUE(all) << all.error().text;
    ASSERT_TRUE((*all)->games);
    EXPECT_EQ((*all)->games->size(), 84u);
    EXPECT_EQ((*all)->isBuilt, std::vector<bool>(84, false));
    EXPECT_EQ((*all)->scr, scPick);
    EXPECT_EQ((*all)->m.Title, "");
    EXPECT_EQ((*all)->accent, rgb(0xd0342c));
}
