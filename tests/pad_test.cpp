// The game controller's keys (platform/pad.h), fed states and times as a window layer feeds them:
// which key each input gives on the all-games list and elsewhere, one key a push with the held
// repeat after 400 ms and then every 120 ms, the stick's dead zone and its hold, and nothing from
// what was held before the window had the focus.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/pad.h"

using namespace ostrin;
using namespace std::chrono_literals;

namespace {

const padKeys::clock::time_point t0{};

// keyPress has no comparison of its own; a readable name for each.
std::string name(const keyPress& k) {
    static const char* names[] = {"tab",  "enter", "space",  "escape",   "up",   "down",
                                  "left", "right", "pageUp", "pageDown", "home", "end"};
    return std::string(k.shift ? "shift+" : "") + names[int(k.k)];
}
std::vector<std::string> names(const std::vector<keyPress>& ks) {
    std::vector<std::string> out;
    for (const keyPress& k : ks) out.push_back(name(k));
    return out;
}

// A controller with nothing held looked at once: what is held from the start acts only once let go.
struct Pad : ::testing::Test {
    padKeys pad;
    void SetUp() override { pad.step({}, t0, false); }
    std::vector<std::string> at(const padState& s, std::chrono::milliseconds ms, bool list = false) {
        return names(pad.step(s, t0 + ms, list));
    }
};

using V = std::vector<std::string>;

} // namespace

// Each input alone, pressed and let go, on the all-games list and on the other screens.
TEST_F(Pad, EachInputGivesItsKey) {
    struct {
        const char* what;
        padState s;
        const char* list;
        const char* elsewhere;
    } cases[] = {
        {"D-pad up", {.up = true}, "up", "shift+tab"},
        {"D-pad down", {.down = true}, "down", "tab"},
        {"D-pad left", {.left = true}, "left", "shift+tab"},
        {"D-pad right", {.right = true}, "right", "tab"},
        {"stick up", {.y = -1}, "up", "shift+tab"},
        {"stick down", {.y = 1}, "down", "tab"},
        {"stick left", {.x = -0.8}, "left", "shift+tab"},
        {"stick right", {.x = 0.8}, "right", "tab"},
        {"A", {.a = true}, "enter", "enter"},
        {"B", {.b = true}, "escape", "escape"},
        {"LB", {.lb = true}, "shift+tab", "shift+tab"},
        {"RB", {.rb = true}, "tab", "tab"},
        {"LT", {.lt = 1}, "pageUp", "pageUp"},
        {"RT", {.rt = 0.6}, "pageDown", "pageDown"},
    };
    for (const auto& c : cases)
        for (bool list : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (list ? " on the list" : " elsewhere"));
            EXPECT_EQ(at(c.s, 0ms, list), V{list ? c.list : c.elsewhere});
            EXPECT_EQ(at(c.s, 100ms, list), V{}); // still held: not yet a repeat
            EXPECT_EQ(at({}, 200ms, list), V{});
        }
}

// A held direction repeats after 400 ms, then every 120 ms; A and B never do. A step that comes late
// gives one key, not the repeats it missed.
TEST_F(Pad, HeldInputsRepeatAsHeldKeysDo) {
    padState held{.a = true, .down = true};
    EXPECT_EQ(at(held, 0ms), (V{"tab", "enter"}));
    EXPECT_EQ(at(held, 399ms), V{});
    EXPECT_EQ(at(held, 400ms), V{"tab"});
    EXPECT_EQ(at(held, 519ms), V{});
    EXPECT_EQ(at(held, 520ms), V{"tab"});
    EXPECT_EQ(at(held, 645ms), V{"tab"});
    EXPECT_EQ(at(held, 3000ms), V{"tab"}); // a stalled frame
    EXPECT_EQ(at(held, 3050ms), V{});
    EXPECT_EQ(at(held, 3120ms), V{"tab"});
    // let go and pushed again: at once, and the wait starts anew
    EXPECT_EQ(at({}, 3130ms), V{});
    EXPECT_EQ(at(held, 3140ms), (V{"tab", "enter"}));
    EXPECT_EQ(at(held, 3300ms), V{});
}

// The stick acts past half way and lets go below 0.3, along the axis pushed further; resting
// between the two, or wobbling near half way, is one push; turned to another axis, one key for it.
TEST_F(Pad, TheStickHasADeadZoneAndHolds) {
    EXPECT_EQ(at({.x = 0.29, .y = 0.2}, 0ms, true), V{});
    EXPECT_EQ(at({.x = 0.49}, 10ms, true), V{});
    EXPECT_EQ(at({.x = 0.5}, 20ms, true), V{"right"});
    EXPECT_EQ(at({.x = 0.35}, 30ms, true), V{}); // wobbling: still the same push
    EXPECT_EQ(at({.x = 0.55}, 40ms, true), V{});
    EXPECT_EQ(at({.x = 0.6, .y = 0.7}, 50ms, true), V{}); // still right while right is past half way
    EXPECT_EQ(at({.x = 0.4, .y = 0.7}, 60ms, true), V{"down"});
    EXPECT_EQ(at({.x = 0.2, .y = -0.2}, 70ms, true), V{});
    EXPECT_EQ(at({.x = -0.3, .y = -0.9}, 80ms, true), V{"up"});
    EXPECT_EQ(at({}, 90ms, true), V{});
    EXPECT_EQ(at({.x = -0.7, .y = 0.69}, 100ms, true), V{"left"});
    // the triggers hold the same way
    EXPECT_EQ(at({.rt = 0.45}, 200ms, true), V{});
    EXPECT_EQ(at({.rt = 0.5}, 210ms, true), V{"pageDown"});
    EXPECT_EQ(at({.rt = 0.31}, 220ms, true), V{});
    EXPECT_EQ(at({.rt = 0.29}, 230ms, true), V{});
    EXPECT_EQ(at({.rt = 0.5}, 240ms, true), V{"pageDown"});
}

// What is held at the first look, or when the window had lost the focus, acts only once let go:
// the button that started the program or switched back from the game is not a key here.
TEST(PadStart, HeldBeforeTheFirstLookOrTheFocusActsOnceLetGo) {
    padKeys pad;
    padState held{.a = true, .x = 0.9};
    EXPECT_TRUE(pad.step(held, t0, false).empty());
    EXPECT_TRUE(pad.step(held, t0 + 1s, false).empty()); // no repeat either
    EXPECT_TRUE(pad.step({.x = 0.9}, t0 + 1100ms, false).empty());
    EXPECT_EQ(names(pad.step(held, t0 + 1200ms, false)), V{"enter"}); // A again; the stick still held
    EXPECT_TRUE(pad.step({}, t0 + 1300ms, false).empty());

    EXPECT_EQ(names(pad.step({.b = true}, t0 + 2s, false)), V{"escape"});
    pad.mute();
    EXPECT_TRUE(pad.step({.b = true, .rb = true}, t0 + 3s, false).empty());
    EXPECT_TRUE(pad.step({.rb = true}, t0 + 4s, false).empty());
    EXPECT_EQ(names(pad.step({.b = true}, t0 + 5s, false)), V{"escape"});
}

// Two controllers read as one: a button held on either is held; the stick and trigger pushed
// further count.
TEST(PadState, ControllersTogether) {
    padState one{.a = true, .x = 0.2, .y = 0.1, .lt = 0.7};
    one |= padState{.down = true, .x = -0.1, .y = -0.6, .lt = 0.3, .rt = 0.4};
    EXPECT_TRUE(one.a && one.down && !one.b);
    EXPECT_EQ(one.x, -0.1);
    EXPECT_EQ(one.y, -0.6);
    EXPECT_EQ(one.lt, 0.7);
    EXPECT_EQ(one.rt, 0.4);
}
