// What assistive technology is told: the description each screen's drawing makes, the events
// between two descriptions, and requests from a screen reader run as clicks and keys are.
#include <gtest/gtest.h>

#include <filesystem>

#include "app.h"
#include "platform/env.h"
#include "platform/frame.h"
#include "ui/access.h"
#include "ui/canvas.h"
#include "ui/kit.h"
#include "ui/screens.h"

using namespace ostrin;
using access::change;
using access::role;
namespace fs = std::filesystem;

namespace {

// The switch has no default, so a compiler that checks enum switches can point at a role added
// later; a value outside the cases ends at "?".
const char* roleName(role r) {
    switch (r) {
    case role::heading: return "heading";
    case role::text: return "text";
    case role::status: return "status";
    case role::button: return "button";
    case role::link: return "link";
    case role::checkBox: return "check box";
    case role::progressBar: return "progress bar";
    case role::output: return "output";
    case role::list: return "list";
    }
    return "?";
}

// A node as one line: role, name, and what else it says ("off", "checked", "focused", "in list").
std::string line(const access::scene& s, std::size_t i) {
    const access::node& n = s.nodes[i];
    // The space goes in even when the name is empty, so an empty message line reads "status " with
    // a trailing space, and the expected lists below spell it that way.
    std::string out = std::string(roleName(n.role)) + " " + n.name;
    if (!n.enabled) out += " (off)";
    // The marks come in a fixed order (off, checked, focused, parent), which the expected strings
    // rely on: a ticked box under the focus is "check box Beta (checked) (focused)".
    if (n.checked) out += " (checked)";
    if (s.focus == int(i)) out += " (focused)";
    // parent is an index into the same nodes vector; a negative one means the node stands in no
    // list.
    if (n.parent >= 0) out += " (in " + s.nodes[std::size_t(n.parent)].name + ")";
    return out;
}
std::vector<std::string> lines(const access::scene& s) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.nodes.size(); ++i) out.push_back(line(s, i));
    return out;
}

// Draws the screens of a bare App into an in-memory canvas, with no window. Googletest builds a
// new fixture for each test, so state set in one test does not reach the next, though it does
// carry over between the cases inside a test.
struct Access : ::testing::Test {
    App a;
    canvas img{LW, LH};

    void SetUp() override {
        // Must come before the first draw: the screens measure and draw their text with these
        // fonts, as does the a.fit call in the first test's expected list.
        for (int kind = 0; kind < 3; ++kind) a.srcs[kind] = *newFontSource(fontData(kind));
        a.m.Title = "Brackmoor";
        a.m.Game.Name = "Brackmoor";
        a.m.Game.Files = {"Game.exe"};
        a.m.Repo = "tamberlyx/brackmoor";
        a.title = "Brackmoor — ostrin installer";
    }
    // Drawing is what fills a.scene, so a change to the record shows in the description only after
    // this runs. The result refers to the App's own scene, not to a copy, and the next draw
    // changes it.
    const access::scene& draw() {
        Draw(a, img);
        return a.scene;
    }
    // Update comes first: it takes the input against the regions of an earlier drawing, and the
    // draw after it describes the result.
    void tick(input in = {}) {
        a.Update(in);
        draw();
    }
    // The node named so, and its index; fails the test when there is none.
    int find(std::string_view name) {
        // The first match in drawing order wins. Names can repeat: the work screen's heading and
        // its progress bar share one, as do a tab and the list on the picker.
        for (std::size_t i = 0; i < a.scene.nodes.size(); ++i)
            if (a.scene.nodes[i].name == name) return int(i);
        ADD_FAILURE() << "no node named " << name;
        return -1;
    }
    // Builds a request from the scene as last drawn. It carries the rectangle and name of the
    // node's click region, not the node's index, so it can be sent after the screen has changed.
    access::action ask(access::action::kind what, std::string_view name) {
        const access::node& n = a.scene.nodes[std::size_t(find(name))];
        return {what, n.hitRect, n.hitName};
    }
};

} // namespace

TEST_F(Access, EachScreenIsDescribedAsItIsDrawn) {
    // The cases share one App and run in order, so each set adds to what the earlier ones left:
    // the close question is asked over the choose screen, with Beta still ticked.
    struct {
        const char* what;
        std::function<void()> set;
        std::vector<std::string> want;
    } cases[] = {
        {"start, no game yet",
         [&] { a.scr = scStart; },
         {"heading Brackmoor", "text Recompiled for your computer, from your own copy of the game", "text " + std::string(version),
          "heading YOUR GAME", "text Brackmoor was not found yet",
          "text Choose the folder it is installed in: the one with Game.exe.", "button Choose folder…",
          "heading WHERE TO BUILD IT", "text " + a.fit(a.repoDir(), 13, mono, 600),
          "text The build stays here; your game folder is not changed.", "button Change…",
          "text Nothing from the game is downloaded or shared.", "button Build my recomp (off)", "status "}},
        {"choose, one ticked",
         [&] {
             // Picked holds ids, not labels: "b" ticks Beta, and the one pick gives the "Build 1"
             // button. Alpha's description is set too, but line() does not print descriptions.
             a.scr = scChoose;
             a.m.Choices = {{"a", "Alpha", "The first"}, {"b", "Beta", ""}};
             a.st.Picked = {"b"};
         },
         {"heading Brackmoor", "text Recompiled for your computer, from your own copy of the game", "text " + std::string(version),
          "heading What to build",
          "text Tick what you want. Each downloads its own toolchain the first time, so fewer is faster.",
          "check box Alpha", "check box Beta (checked)", "button Back", "button Select all", "button Build 1", "status "}},
        {"the close question: nothing else to read",
         [&] { a.asking = true; },
         {"heading A build is running. Stop it and close?",
          "text Finished steps are kept: building again carries on.", "button Keep building",
          "button Stop and close", "status "}},
    };
    for (auto& c : cases) {
        c.set();
        // Whole lists are compared, so a node that is missing, added or out of order fails the
        // case.
        EXPECT_EQ(lines(draw()), c.want) << c.what;
    }
    EXPECT_TRUE(a.scene.asked);
    EXPECT_EQ(a.scene.title, a.title);
}

TEST_F(Access, TheWorkScreenTellsItsStepAndOutput) {
    a.scr = scWork, a.details = true;
    a.step = 2, a.steps = 4, a.stepText = "Building the game";
    a.lines = {"one", "two", "thr"};
    a.linesGone = 100;
    draw();
    // find stops at the heading, the first node with this name; the bar is two further on, past
    // the text between them.
    const access::node& bar = a.scene.nodes[std::size_t(find("Building your recomp") + 2)];
    ASSERT_EQ(bar.role, role::progressBar);
    // On step 2 of 4 only one step is finished, so the bar stands at 1/4.
    EXPECT_DOUBLE_EQ(bar.value, 0.25);
    EXPECT_EQ(bar.valueText, "Step 2 of 4:  Building the game");
    const access::node& out = a.scene.nodes[std::size_t(find("Details"))];
    ASSERT_EQ(out.role, role::output);
    EXPECT_EQ(out.lines, (std::vector<std::string>{"one", "two", "thr"}));
    EXPECT_EQ(out.firstLine, 100);
    // the lines are one node, not a text each
    for (const access::node& n : a.scene.nodes) EXPECT_NE(n.name, "one");

    // the fail screen's output: its last lines that hold something
    a.scr = scFail, a.reason = "The setup ended with exit code 3.";
    // Neither the line of spaces nor the empty one counts as holding something, which leaves "a"
    // and "b".
    a.lines = {"a", "  ", "b", ""};
    draw();
    EXPECT_EQ(a.scene.nodes[std::size_t(find("Details"))].lines, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(line(a.scene, std::size_t(find("The build stopped"))), "heading The build stopped");
}

TEST_F(Access, TheAllGamesListHoldsItsGames) {
    fs::path dir = fs::temp_directory_path() / "ostrin-access-test";
    // These name the user's own folders on the different platforms; pointing them all at a test
    // folder keeps the player's real settings away from the picker.
    for (const char* v : {"XDG_CONFIG_HOME", "HOME", "APPDATA", "LOCALAPPDATA", "USERPROFILE"}) setEnv(v, dir.string());
    a.games = *loadCatalog();
    a.toPicker();
    // One flag per game, in the catalogue's order. They are set after toPicker so that the drawing
    // uses these values: only the second game is marked as built.
    a.isBuilt.assign(a.games->size(), false);
    a.isBuilt[1] = true;
    draw();
    // the tab named "All games" comes first, the list after the tabs
    int list = find("All games");
    while (a.scene.nodes[std::size_t(list)].role != role::list) ++list;
    int inside = 0;
    for (const access::node& n : a.scene.nodes)
        if (n.parent == list) {
            ++inside;
            EXPECT_EQ(n.role, role::button);
        }
    // Without a count, the role check in the loop would also pass if no node had the list as its
    // parent.
    EXPECT_GT(inside, 3);
    // whole titles, and the mark a sighted player sees as a green dot
    const access::node& second = a.scene.nodes[std::size_t(find((*a.games)[1].Title))];
    EXPECT_EQ(second.parent, list);
    EXPECT_EQ(second.description, "Built before");
    EXPECT_EQ(a.scene.nodes[std::size_t(find((*a.games)[0].Title))].description, "");
}

TEST_F(Access, RequestsRunAsClicksAndTheRingFollows) {
    a.scr = scChoose;
    a.m.Choices = {{"a", "Alpha", ""}, {"b", "Beta", ""}};
    draw();
    // This tick makes the regions just drawn the current ones, so the request below has something
    // to match.
    tick();
    input in;
    in.acts = {ask(access::action::press, "Beta")};
    tick(in);
    EXPECT_EQ(a.st.Picked, std::vector<std::string>{"b"});
    // A press also moves the focus to the control, as a click would, besides ticking it.
    EXPECT_EQ(line(a.scene, std::size_t(find("Beta"))), "check box Beta (checked) (focused)");

    in.acts = {ask(access::action::focus, "Back")};
    tick(in);
    EXPECT_EQ(a.scr, scChoose); // focused, not pressed
    EXPECT_EQ(a.focus->name, "Back");
    // The record's focus and the scene's are kept apart, one a region and the other a node index;
    // both must point at the same button.
    EXPECT_EQ(a.scene.focus, find("Back"));

    // Tab moves the ring and the described focus together
    in = {};
    // Back and Select all follow one another in drawing order, so one Tab leads from the first to
    // the second.
    in.keys = {{key::tab}};
    tick(in);
    EXPECT_EQ(a.scene.focus, find("Select all"));

    // a request made for a frame that is gone finds nothing
    access::action stale = ask(access::action::press, "Back");
    // The request was made from the choose screen. The draw and tick put the start screen's
    // regions in place before it arrives, and none of them is the old Back.
    a.scr = scStart;
    draw();
    tick();
    in = {};
    in.acts = {stale};
    tick(in);
    EXPECT_EQ(a.scr, scStart);
}

TEST_F(Access, EventsBetweenTwoScenes) {
    // hit is the index of the node's click region, with -1 for a node that cannot be clicked, such
    // as a text or a button turned off.
    auto node = [](role r, std::string name, int hit = -1) {
        access::node n;
        n.role = r, n.name = std::move(name), n.hit = hit;
        return n;
    };
    access::scene base;
    base.screen = scWork;
    base.nodes = {node(role::heading, "Building your recomp"), node(role::text, "12s so far."),
                  node(role::progressBar, "Building your recomp"), node(role::output, "Details"),
                  node(role::button, "Hide details", 0), node(role::button, "Cancel", 1), node(role::status, "")};
    base.nodes[3].lines = {"one", "tw"}, base.nodes[3].firstLine = 7;

    using ev = access::event;
    struct {
        const char* what;
        std::function<void(access::scene&)> edit;
        // Each event is the kind of change, the node's index in the new scene, and the text to
        // speak. A replaced scene concerns no single node, hence -1.
        std::vector<ev> want;
    } cases[] = {
        {"nothing", [](access::scene&) {}, {}},
        {"the clock's words: read when asked, never announced", [](access::scene& s) { s.nodes[1].name = "13s"; }, {}},
        {"another screen", [](access::scene& s) { s.screen = scDone; }, {{change::replaced, -1, ""}}},
        {"a node more", [](access::scene& s) { s.nodes.push_back(s.nodes[1]); }, {{change::replaced, -1, ""}}},
        {"the question over the screen, focus on it",
         [](access::scene& s) { s.asked = true, s.focus = 4; },
         {{change::replaced, -1, ""}, {change::focus, 4, ""}}},
        {"the focus moves", [](access::scene& s) { s.focus = 5; }, {{change::focus, 5, ""}}},
        {"the focused button's label",
         [](access::scene& s) { s.focus = 4, s.nodes[4].name = "Show details"; },
         {{change::focus, 4, ""}}},
        {"an unfocused button's label", [](access::scene& s) { s.nodes[5].name = "Stop"; }, {}},
        {"the message line", [](access::scene& s) { s.nodes[6].name = "Could not open the log"; },
         {{change::name, 6, "Could not open the log"}}},
        {"a button turned off", [](access::scene& s) { s.nodes[5].enabled = false, s.nodes[5].hit = -1; },
         {{change::state, 5, ""}}},
        {"the bar within the same percent", [](access::scene& s) { s.nodes[2].value = 0.004; }, {}},
        {"the bar a percent on", [](access::scene& s) { s.nodes[2].value = 0.01; }, {{change::value, 2, ""}}},
        {"the step line",
         [](access::scene& s) { s.nodes[2].valueText = "Step 2 of 4:  Building"; },
         {{change::value, 2, "Step 2 of 4:  Building"}}},
        {"the last line grows: not yet whole", [](access::scene& s) { s.nodes[3].lines = {"one", "two"}; }, {}},
        {"two lines finished in one frame: one event",
         [](access::scene& s) { s.nodes[3].lines = {"one", "two", "three", ""}; },
         {{change::lines, 3, "two\nthree"}}},
        {"the panel scrolled as lines came",
         [](access::scene& s) { s.nodes[3].lines = {"two", "three", "fo"}, s.nodes[3].firstLine = 8; },
         {{change::lines, 3, "two\nthree"}}},
    };
    for (auto& c : cases) {
        // Each case edits a fresh copy, so its events come from that one edit alone.
        access::scene now = base;
        c.edit(now);
        EXPECT_EQ(access::compare(base, now), c.want) << c.what;
    }

    // with the focus on it, a button's new label is news
    access::scene focused = base;
    // Both scenes have the focus on node 4, so only the label differs and a name event carries it.
    // In the table the focus arrives at that button together with the new label, and the focus
    // event alone is enough.
    focused.focus = 4;
    access::scene relabelled = focused;
    relabelled.nodes[4].name = "Show details";
    EXPECT_EQ(access::compare(focused, relabelled), (std::vector<ev>{{change::name, 4, "Show details"}}));
    // and a game scrolled under the focus in a list is a move to it
    access::scene list;
    list.nodes = {node(role::list, "All games"), node(role::button, "Alpha", 0)};
    // Being inside a list is what matters here: the same index with another name counts as a
    // different game, so the result is a focus event and not a name event.
    list.nodes[1].parent = 0, list.focus = 1;
    access::scene scrolled = list;
    scrolled.nodes[1].name = "Beta";
    EXPECT_EQ(access::compare(list, scrolled), (std::vector<ev>{{change::focus, 1, ""}}));
}

TEST_F(Access, TheFrameLoopTellsAChangeOnce) {
    frameLoop loop(a);
    std::vector<access::event> events;
    ASSERT_TRUE(loop.step(LW, LH, 1, {}));
    // Gives the scene and fills events when something has changed since the last call, and gives
    // null otherwise. The first frame has nothing before it, so it comes as replaced.
    const access::scene* s = loop.newScene(events);
    ASSERT_TRUE(s);
    EXPECT_EQ(events.front().what, change::replaced);
    EXPECT_EQ(s->nodes.front().name, "Brackmoor");
    ASSERT_TRUE(loop.step(LW, LH, 1, {}));
    EXPECT_FALSE(loop.newScene(events));
    // The vector still held the first frame's events, so this also shows that the call empties it
    // when there is nothing to tell.
    EXPECT_TRUE(events.empty());
}
