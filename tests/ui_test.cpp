// The drawing kit and the screens, drawn headless into images at k = 1 and 1.5: what text is
// chosen and where it goes, which click regions exist, and the colour of telling pixels.
// Layout checks use the monospaced face where exact widths matter: every character of it is
// 0.6 em wide, so at size 10 a string of n characters is 6n logical pixels.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app.h"
#include "build.h"
#include "files.h"
#include "paths.h"
#include "ui/canvas.h"
#include "ui/kit.h"
#include "ui/screens.h"

using namespace ostrin;
namespace fs = std::filesystem;

namespace {

// A record with the fonts loaded and an image of the window at scale k, tracing the text drawn.
struct window {
    App a;
    std::unique_ptr<canvas> img;
    std::vector<drawnText> texts;

    explicit window(double k = 1) {
        for (int kind = 0; kind < 3; ++kind) a.srcs[kind] = *newFontSource(fontData(kind));
        scale(k);
    }
    void scale(double k) {
        a.k = k;
        img = std::make_unique<canvas>(int(LW * k), int(LH * k));
        img->trace(&texts);
    }
    void draw() {
        texts.clear();
        Draw(a, *img);
    }
    // The colour at a logical point.
    colour at(double x, double y) { return img->at(int(x * a.k), int(y * a.k)); }
    // The pointer over a logical point, as the window would report it.
    void point(double x, double y) { a.mx = int(x * a.k), a.my = int(y * a.k); }
    // The first string drawn that equals s; null when none.
    const drawnText* find(std::string_view s) {
        for (auto& t : texts)
            if (t.s == s) return &t;
        return nullptr;
    }
    // Whether a registered region has exactly these corners.
    bool hasHit(rect r) {
        for (auto& h : a.nextHits)
            if (h.r.x0 == r.x0 && h.r.y0 == r.y0 && h.r.x1 == r.x1 && h.r.y1 == r.y1) return true;
        return false;
    }
    // Clicks the logical point through the frame loop, as a player would.
    void click(double x, double y) {
        input in;
        in.cx = int(x * a.k), in.cy = int(y * a.k), in.left = true;
        a.Update(in);
        in.left = false;
        a.Update(in);
    }
};

// A folder holding the game files a manifest asks for; removed with the object.
struct gameFolder {
    fs::path dir = fs::temp_directory_path() / ("ostrin-ui-" + std::to_string(getpid()));
    gameFolder() {
        fs::create_directories(dir / "data");
        std::ofstream(dir / "Game.exe").put('x');
        std::ofstream(dir / "data/main.pak").put('x');
    }
    ~gameFolder() { fs::remove_all(dir); }
};

manifest sample() {
    manifest m;
    m.Title = "Brackmoor";
    m.Repo = "tamberlyx/brackmoor";
    m.Game.Name = "Brackmoor";
    m.Game.Files = {"Game.exe", "data/main.pak"};
    return m;
}

bool near(colour a, colour b, int tol = 2) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}
std::string str(colour c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a);
}
#define EXPECT_COLOUR(got, want) EXPECT_TRUE(near(got, want)) << str(got) << " want " << str(want)

} // namespace

// ---- kit ------------------------------------------------------------------------------------------

// Labels on the accent take white or the background, whichever contrasts more: white on the
// deep reds and blues, the background on light or bright accents (the demo's orange among them).
TEST(Kit, LabelOnTheAccent) {
    struct {
        std::uint32_t fill;
        colour want;
    } cases[] = {
        {0xd0342c, white}, {0xb8442c, white}, {0x3366cc, white}, {0x9a5bc8, white}, {0x2f8f83, bg},
        {0xc98a1e, bg},    {0xffd400, bg},    {0x4cc38a, bg},    {0xffffff, bg},
        {0x000000, white},
    };
    for (auto& c : cases) EXPECT_EQ(labelOn(rgb(c.fill)), c.want) << std::hex << c.fill;
}

TEST(Kit, FitShortensInTheMiddle) {
    window w;
    struct {
        std::string s;
        double w;
        std::string want;
    } cases[] = {
        {"abcd", 1, "abcd"},             // four code points or fewer: never shortened
        {"abcdefgh", 48, "abcdefgh"},    // exactly as wide as w
        {"abcdefghij", 47, "ab … ij"},   // 4 kept: 7 characters, 42 wide
        {"abcdefghij", 54, "abc … hij"}, // 6 kept: 54, exactly w
        {"abcdefghij", 48, "abc … ij"},  // 5 kept: the odd one at the start
        {"abcdefghij", 1, "ab … ij"},    // too narrow still keeps two each side
        {"äöüßéèêëï", 42, "äö … ëï"},    // code points, not bytes
        {"€1€2€3€4€5", 42, "€1 … €5"},   // three-byte characters
    };
    for (auto& c : cases) {
        std::string got = w.a.fit(c.s, 10, mono, c.w);
        EXPECT_EQ(got, c.want) << c.s << " in " << c.w;
    }
    // the largest kept count that fits, found in a real proportional face too
    std::string path = "/home/player/Games/Some Very Long Folder Name/steamapps/common/Brackmoor";
    std::string got = w.a.fit(path, 13, regular, 300);
    EXPECT_LE(w.a.width(got, 13, regular), 300);
    EXPECT_TRUE(got.starts_with("/home/") && got.ends_with("moor") && got.find(" … ") != got.npos) << got;
}

TEST(Kit, WrapFillsLinesGreedily) {
    window w;
    using lines = std::vector<std::string>;
    struct {
        std::string s;
        double w;
        lines want;
    } cases[] = {
        {"", 100, {""}},
        {"one\n\ntwo", 100, {"one", "", "two"}}, // an empty paragraph is an empty line
        {"  a \t  b  ", 100, {"a b"}},           // runs of white space are one gap
        {"aaa bbb ccc", 42, {"aaa bbb", "ccc"}}, // a line exactly w wide fits
        {"aaa bbb ccc", 41, {"aaa", "bbb", "ccc"}},
        {"a verylongword b", 30, {"a", "verylongword", "b"}}, // never broken, overflows alone
        {"x\n", 100, {"x", ""}},
        // text without spaces breaks between ideographs, each 10 wide, but never before a comma
        {"山田太郎鈴木花子", 30, {"山田太", "郎鈴木", "花子"}},
        {"中文，标点", 20, {"中", "文，", "标点"}},
        {"a well-known b", 60, {"a well-", "known b"}},
    };
    for (auto& c : cases) EXPECT_EQ(w.a.wrap(c.s, 10, mono, c.w), c.want) << c.s;
}

TEST(Kit, WidthAndFacesFollowTheScale) {
    window w(1.5);
    EXPECT_EQ(w.a.width("", 10, mono), 0);
    EXPECT_NEAR(w.a.width("abcd", 10, mono), 24, 0.01); // measured in device pixels, divided by k

    // 13 and 13.1 fall into the same quarter device pixel at k = 1 and share the first face
    window one;
    textFace* f = one.a.face(13, regular);
    EXPECT_EQ(one.a.face(13.1, regular), f);
    EXPECT_NE(one.a.face(13.25, regular), f);
    EXPECT_NE(one.a.face(13, bold), f);
    EXPECT_EQ(one.a.faces.size(), 3u);
    EXPECT_EQ(one.a.faces.count({52, regular}), 1u);
}

// Text stands on a baseline one ascent below its top: nothing is inked above y, and the bottom of
// a capital sits on the baseline (Noto Sans: ascent 1.069 em).
TEST(Kit, TextHangsFromItsTop) {
    for (double k : {1.0, 1.5}) {
        window w(k);
        w.img->fill(0, 0, w.img->width(), w.img->height(), bg);
        w.a.text(*w.img, "HH", 10, 10, 20, regular, ink);
        int top = -1, bottom = -1;
        for (int y = 0; y < 60 * k; ++y)
            for (int x = 0; x < 60 * k; ++x)
                if (w.img->at(x, y).r > 128) {
                    if (top < 0) top = y;
                    bottom = y;
                }
        EXPECT_GE(top, int(10 * k)) << k;
        EXPECT_NEAR(bottom + 1, (10 + 20 * 1.069) * k, 1.0) << k;
        ASSERT_EQ(w.texts.size(), 1u);
        EXPECT_EQ(w.texts[0].x, 10 * k);
        EXPECT_EQ(w.texts[0].px, 20 * k);
    }
}

TEST(Kit, Lighten) {
    EXPECT_EQ(lighten({250, 250, 250, 255}, 24), (colour{255, 255, 255, 255}));
    EXPECT_EQ(lighten(defaultAccent, 24), (colour{232, 76, 68, 255}));
    EXPECT_EQ(lighten(panel, 12), (colour{38, 43, 55, 255}));
    EXPECT_EQ(lighten({10, 200, 30, 7}, -20), (colour{0, 180, 10, 255}));
}

// A radius beyond half the height or width draws a pill or a circle: the corners stay empty.
TEST(Kit, RoundClampsItsRadius) {
    window w(1.5);
    w.img->fill(0, 0, w.img->width(), w.img->height(), bg);
    w.a.round(*w.img, 10, 10, 60, 20, 100, good);  // pill
    w.a.round(*w.img, 100, 10, 20, 20, 100, good); // circle
    EXPECT_COLOUR(w.at(40, 20), good);
    EXPECT_COLOUR(w.at(11, 20), good);
    EXPECT_COLOUR(w.at(68.9, 20), good);
    for (auto [x, y] : {std::pair{10.5, 10.5}, {69.3, 10.5}, {10.5, 29.3}, {69.3, 29.3}, {100.5, 10.5}, {119.3, 29.3}})
        EXPECT_COLOUR(w.at(x, y), bg);
    EXPECT_COLOUR(w.at(110, 20), good);
}

TEST(Kit, ButtonStates) {
    struct {
        const char* name;
        bool primary, on, over, clipped;
        colour fill, label;
        bool hit, hover;
    } cases[] = {
        {"primary", true, true, false, false, defaultAccent, white, true, false},
        {"secondary", false, true, false, false, edge, ink, true, false},
        {"hovered", false, true, true, false, lighten(edge, 24), ink, true, true},
        {"hovered primary", true, true, true, false, lighten(defaultAccent, 24), white, true, true},
        {"disabled", true, false, true, false, panel, dim, false, false},
        {"clipped away", false, true, true, true, edge, ink, false, false},
    };
    for (auto& c : cases) {
        window w(1.5);
        if (c.clipped) w.a.clip = {0, 0, 600, 580};
        if (c.over) w.point(700, 170);
        bool ran = false;
        w.a.button(*w.img, 674, 162, 170, 40, "Go", c.primary, c.on, [&] { ran = true; });
        EXPECT_COLOUR(w.at(680, 168), c.fill) << c.name;
        ASSERT_EQ(w.texts.size(), 1u) << c.name;
        EXPECT_EQ(w.texts[0].c, c.label) << c.name;
        EXPECT_EQ(w.texts[0].px, 15 * 1.5) << c.name; // lower than 50: size 15
        EXPECT_EQ(w.a.hover, c.hover) << c.name;
        EXPECT_EQ(w.a.nextHits.size(), c.hit ? 1u : 0u) << c.name;
        if (c.hit) {
            EXPECT_TRUE(w.hasHit({674, 162, 844, 202})) << c.name;
            w.a.nextHits[0].fn();
            EXPECT_TRUE(ran);
        }
    }
}

// The button's geometry at k = 1.5: device (1011, 243) to (1266, 303), a cursor at device
// (1012, 244) is over it; a label 50 or more high is 18 and centred on its line.
TEST(Kit, ButtonGeometryAtScale) {
    window w(1.5);
    w.img->fill(0, 0, w.img->width(), w.img->height(), bg);
    w.a.mx = 1012, w.a.my = 244;
    w.a.button(*w.img, 674, 162, 170, 40, "", false, true, [] {});
    EXPECT_TRUE(w.a.hover);
    EXPECT_COLOUR(w.img->at(1140, 243), lighten(edge, 24));
    EXPECT_COLOUR(w.img->at(1140, 242), bg);
    EXPECT_COLOUR(w.img->at(1266, 270), bg);
    EXPECT_COLOUR(w.img->at(1265, 270), lighten(edge, 24));

    w.a.hover = false;
    w.texts.clear();
    w.a.mx = 1011, w.a.my = 242; // logical row 161: above it
    w.a.button(*w.img, 100, 400, 300, 54, "Build", true, true, [] {});
    EXPECT_FALSE(w.a.hover);
    ASSERT_EQ(w.texts.size(), 1u);
    EXPECT_EQ(w.texts[0].px, 18 * 1.5);
    EXPECT_NEAR(w.texts[0].y, (400 + (54 - 22.5) / 2) * 1.5, 1e-9);
    double lw = w.a.width("Build", 18, bold);
    EXPECT_NEAR(w.texts[0].x, (100 + (300 - lw) / 2) * 1.5, 1e-9);
    // registered in drawing order: the first click region is the first button's
    ASSERT_EQ(w.a.nextHits.size(), 2u);
    EXPECT_EQ(w.a.nextHits[0].r.x0, 674);
    // a button without an action shows but registers nothing
    w.a.button(*w.img, 0, 0, 10, 10, "x", false, true, {});
    EXPECT_EQ(w.a.nextHits.size(), 2u);
}

// ---- header and start screen --------------------------------------------------------------------

// Telling pixels at k = 1.5: background, the header band and its accent line, the status dot and
// the main button's fill, for a found and a missing game.
TEST(Screens, StartPixelsAtScale) {
    gameFolder g;
    for (bool found : {true, false}) {
        window w(1.5);
        w.a.m = sample();
        w.a.accent = rgb(0x3366cc);
        w.a.st.Game = found ? g.dir.string() : "";
        w.a.found = "Found on this computer";
        w.draw();
        EXPECT_COLOUR(w.at(18, 300), bg);
        EXPECT_COLOUR(w.at(450, 10), rgb(0x0B0E14));
        EXPECT_COLOUR(w.at(450, 94), w.a.accent);
        EXPECT_COLOUR(w.at(62, 167), found ? good : warn);
        EXPECT_COLOUR(w.at(640, 484), found ? w.a.accent : panel); // the main button, disabled when missing
        EXPECT_COLOUR(w.at(100, 300), panel);                      // the second card
        EXPECT_EQ(w.hasHit({634, 478, 864, 532}), found);
        EXPECT_TRUE(w.find(found ? "Found on this computer" : "Brackmoor was not found yet"));
        if (found) {
            EXPECT_TRUE(w.find(g.dir.string()));
        } else {
            EXPECT_TRUE(w.find("Choose the folder it is installed in: the one with Game.exe and data/main.pak."));
        }
    }
}

// A port whose setup is for another system only: a found game still gets no Build, and the message
// line says where the port builds from the start, until something else takes the line.
TEST(Screens, NoBuildWithoutASetupForThisSystem) {
    gameFolder g;
    window w;
    w.a.m = sample();
    w.a.m.Setup = {{windows ? "linux" : "windows", {"setup"}}};
    w.a.st.Game = g.dir.string();
    w.a.found = "Found on this computer";
    w.draw();
    EXPECT_FALSE(w.hasHit({634, 478, 864, 532}));
    std::string where = windows ? "This port builds on Linux only." : "This port builds on Windows only.";
    EXPECT_TRUE(w.find(where));
    w.a.msg = "The shortcuts are on your desktop.";
    w.draw();
    EXPECT_FALSE(w.find(where));
    EXPECT_TRUE(w.find(w.a.msg));

    w.a.msg.clear();
    w.a.m.Setup[std::string(osName)] = {"setup"};
    w.draw();
    EXPECT_TRUE(w.hasHit({634, 478, 864, 532}));
    EXPECT_FALSE(w.find(where));
}

// With a build to play (come from "Rebuild"), the start screen leads back to it, by click or Escape.
TEST(Screens, StartLeadsBackToTheBuild) {
    for (bool built : {false, true}) {
        for (bool byKey : {false, true}) {
            window w;
            w.a.m = sample();
            if (built) w.a.launchers = {"/port/Brackmoor.sh"};
            w.draw();
            EXPECT_EQ(w.hasHit({474, 484, 614, 526}), built);
            if (byKey) {
                input in;
                in.keys = {{key::escape}};
                w.a.Update(in);
            } else {
                w.click(544, 505);
            }
            EXPECT_EQ(w.a.scr, built ? scDone : scStart) << byKey;
        }
    }
}

TEST(Screens, HeaderTitleVersionAndButtons) {
    window w;
    w.draw(); // an empty manifest, as the picker has
    auto* t = w.find("tamberlyx recomps");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->x, 36);
    EXPECT_EQ(t->px, 28);
    auto* v = w.find(version);
    ASSERT_TRUE(v);
    EXPECT_NEAR(v->x + w.a.width(version, 13, mono), 864, 1e-9);
    EXPECT_FALSE(w.find("All games"));
    // no game: the two folder buttons, and the main button disabled
    ASSERT_EQ(w.a.nextHits.size(), 2u);
    EXPECT_TRUE(w.hasHit({674, 162, 844, 202}));
    EXPECT_TRUE(w.hasHit({674, 288, 844, 328}));

    // a newer release: a button ending at x 864, opening the address known at the time of the click
    w.a.newTag = "v9.9.9";
    w.draw();
    ASSERT_TRUE(w.find("v9.9.9 is out: download"));
    double lw = w.a.width("v9.9.9 is out: download", 15, regular);
    EXPECT_TRUE(w.hasHit({int(864 - (lw + 32)), 50, 864, 80}));

    // all-games mode: "All games" on every screen but the picker and the work screen
    w.a.newTag.clear();
    w.a.games.emplace();
    for (screen s : {scStart, scWork, scDone, scFail, scChoose, scPick}) {
        w.a.scr = s;
        w.draw();
        if (s != scPick) { // the list has a tab of that name
            EXPECT_EQ(bool(w.find("All games")), s != scWork) << s;
        }
        EXPECT_EQ(w.hasHit({734, 50, 864, 80}), s != scPick && s != scWork) << s;
    }
}

TEST(Screens, StartButtonsAndNote) {
    gameFolder g;
    struct {
        const char* name;
        bool found;
        std::string get;
        bool whereToGet;
    } cases[] = {
        {"missing, https", false, "https://example.com/buy", true},
        {"missing, other scheme", false, "http://example.com/buy", false},
        {"missing, too short", false, "https:/", false},
        {"missing, none", false, "", false},
        {"found", true, "https://example.com/buy", false},
    };
    for (auto& c : cases) {
        window w;
        w.a.m = sample();
        w.a.m.Game.Get = c.get;
        w.a.st.Game = c.found ? g.dir.string() : "";
        w.draw();
        EXPECT_EQ(bool(w.find("Where to get it…")), c.whereToGet) << c.name;
        EXPECT_EQ(w.hasHit({674, 184, 844, 224}), c.whereToGet) << c.name;
        auto* choose = w.find("Choose folder…");
        ASSERT_TRUE(choose) << c.name;
        EXPECT_NEAR(choose->y, c.whereToGet ? 136 + (40 - 18.75) / 2 : 162 + (40 - 18.75) / 2, 1e-9) << c.name;
        EXPECT_TRUE(w.find("Change…"));
    }

    // the note: the running system's entry even when empty, else "default", wrapped at 828
    window w;
    w.a.m = sample();
    std::string para = "word0";
    for (int i = 1; i < 60; ++i) para += " word" + std::to_string(i);
    w.a.m.Note = {{"default", para}};
    w.draw();
    auto lines = w.a.wrap(para, 15, regular, 828);
    ASSERT_GE(lines.size(), 2u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto* t = w.find(lines[i]);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->y, 376 + 22 * i);
    }
    w.a.m.Note[std::string(osName)] = "";
    w.draw();
    EXPECT_FALSE(w.find(lines[0]));
}

TEST(Screens, MainButtonActionsAndMessage) {
    gameFolder g;
    window w;
    w.a.m = sample();
    w.a.st.Game = g.dir.string();
    w.a.m.Choices = {{"a", "A", ""}};
    w.draw();
    ASSERT_TRUE(w.find("Choose what to build"));
    w.a.Update({});
    w.click(700, 500);
    EXPECT_EQ(w.a.scr, scChoose);

    // a message wider than 828 is shortened in the middle
    w.a.msg = std::string(300, 'm') + " end";
    w.a.scr = scStart;
    w.draw();
    auto& last = w.texts.back();
    EXPECT_EQ(last.c, warn);
    EXPECT_EQ(last.y, 548);
    EXPECT_NE(last.s.find(" … "), std::string::npos);
    EXPECT_TRUE(last.s.ends_with(" end"));
    EXPECT_LE(w.a.width(last.s, 14, regular), 828);
}

// While another program holds the build folder's lock, every screen's Build is off and the message
// says why, a click on it refused; the looks once a second find it let go and taken again.
TEST(Screens, BuildOffWhileAnotherProgramBuilds) {
    gameFolder g;
    const std::string busy = "Brackmoor is being built by another window.";
    struct {
        screen scr;
        bool choices;
        const char* label;
    } cases[] = {
        {scStart, false, "Build my recomp"},
        {scStart, true, "Choose what to build"},
        {scChoose, true, "Build 1"},
        {scFail, false, "Try again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        window w;
        w.a.m = sample();
        if (c.choices) w.a.m.Choices = {{"a", "A", ""}}, w.a.st.Picked = std::vector<std::string>{"a"};
        w.a.st.Game = g.dir.string();
        w.a.st.Root = (g.dir / "root").string();
        w.a.scr = c.scr;
        fs::create_directories(g.dir / "root");
        auto button = [&] {
            w.draw();
            return std::ranges::any_of(w.a.nextHits, [&](const hit& h) { return h.name == c.label; });
        };
        // ticks until the message is want (5 s at most)
        auto tickUntil = [&](const std::string& want) {
            for (int i = 0; i < 500 && w.a.msg != want; ++i) {
                w.a.Update({});
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return w.a.msg == want;
        };

        auto other = files::tryLock(toPath(w.a.lockPath()));
        ASSERT_TRUE(other && *other);
        EXPECT_TRUE(button()); // no look yet
        w.a.build();
        EXPECT_EQ(w.a.msg, busy);
        EXPECT_FALSE(w.a.building());
        EXPECT_EQ(w.a.scr, c.scr);
        EXPECT_FALSE(button());

        other->reset(); // the other program ends
        EXPECT_TRUE(tickUntil(""));
        EXPECT_TRUE(button());

        other = files::tryLock(toPath(w.a.lockPath()));
        ASSERT_TRUE(other && *other);
        EXPECT_TRUE(tickUntil(busy));
        EXPECT_FALSE(button());
        // another game's folder is not this one's: the lock of the last is no reason any more
        w.a.st.Root = (g.dir / "elsewhere").string();
        EXPECT_TRUE(button());
    }
}

// ---- choose ---------------------------------------------------------------------------------------

TEST(Screens, ChooseGridAndCounts) {
    window w;
    w.a.m = sample();
    w.a.m.Choices = {{"a", "Alpha", "first"}, {"b", "Beta", ""}, {"c", "Gamma", ""}, {"d", "Delta", "x"}};
    w.a.scr = scChoose;
    w.a.st.Picked = {"gone", "c", "a"}; // an id of another manifest is not counted
    w.draw();
    for (rect r : {rect{36, 180, 302, 236}, {313, 180, 579, 236}, {590, 180, 856, 236}, {36, 244, 302, 300}})
        EXPECT_TRUE(w.hasHit(r)) << r.x0 << "," << r.y0;
    EXPECT_TRUE(w.find("Build 2"));
    EXPECT_TRUE(w.find("Select all"));
    EXPECT_TRUE(w.hasHit({664, 510, 864, 564}));
    EXPECT_FALSE(w.find("gone"));
    EXPECT_EQ(w.find("Alpha")->y, 180 + 10); // with a note
    EXPECT_EQ(w.find("Beta")->y, 180 + 18);  // without
    EXPECT_EQ(w.find("first")->y, 180 + 32);
    EXPECT_COLOUR(w.at(36 + 14 + 2, 180 + 17 + 18), w.a.accent); // ticked box
    EXPECT_COLOUR(w.at(313 + 14 + 2, 180 + 17 + 18), edge);      // unticked

    // clicking a ticked card twice moves its id to the end
    w.a.Update({});
    w.click(600, 200);
    w.draw();
    w.a.Update({});
    w.click(600, 200);
    EXPECT_EQ(*w.a.st.Picked, (std::vector<std::string>{"gone", "a", "c"}));

    // "Select all" ticks every choice in manifest order and drops the unknown id
    w.draw();
    w.a.Update({});
    w.click(250, 530);
    EXPECT_EQ(*w.a.st.Picked, (std::vector<std::string>{"a", "b", "c", "d"}));
    w.draw();
    EXPECT_TRUE(w.find("Select none"));
    EXPECT_TRUE(w.find("Build 4"));
    w.a.Update({});
    w.click(250, 530);
    EXPECT_EQ(*w.a.st.Picked, std::vector<std::string>{});

    // nothing ticked: "Build", disabled
    w.draw();
    EXPECT_TRUE(w.find("Build"));
    EXPECT_FALSE(w.hasHit({664, 510, 864, 564}));
    EXPECT_COLOUR(w.at(670, 515), panel);

    // hovering a card lightens it and shows the hand
    w.point(100, 200);
    w.draw();
    EXPECT_TRUE(w.a.hover);
    EXPECT_COLOUR(w.at(40, 184), lighten(panel, 12));
}

TEST(Screens, ToggleWithoutSavedList) {
    App a;
    toggle(a, "x");
    toggle(a, "y");
    toggle(a, "x");
    EXPECT_EQ(*a.st.Picked, std::vector<std::string>{"y"});
}

// ---- work -----------------------------------------------------------------------------------------

TEST(Screens, ElapsedText) {
    struct {
        long long s;
        const char* want;
    } cases[] = {{0, "0s"}, {45, "45s"}, {60, "1m0s"}, {754, "12m34s"}, {3605, "1h0m5s"}, {-3, "0s"}};
    for (auto& c : cases) EXPECT_EQ(elapsedText(c.s), c.want) << c.s;
}

// The fail screen's reason for an exit code: a Windows status that says how the program died is
// named in words; any other code is only given.
TEST(Screens, ExitReason) {
    struct {
        long long code;
        const char* want;
    } cases[] = {
        {3, "The setup ended with exit code 3."},
        {137, "The setup ended with exit code 137."},
        {3221225781, "The setup ended with exit code 3221225781 (0xC0000135): a DLL it needs was not found."},
        {3221225477, "The setup ended with exit code 3221225477 (0xC0000005): it crashed (access violation)."},
        {3221225786, "The setup ended with exit code 3221225786 (0xC000013A): it was interrupted (Ctrl+C)."},
        {3221225780, "The setup ended with exit code 3221225780."}, // a status without words
    };
    for (auto& c : cases) EXPECT_EQ(exitReason(c.code), c.want) << c.code;
}

TEST(Screens, WorkProgress) {
    window w(1.5);
    w.a.scr = scWork;
    w.a.accent = rgb(0x3366cc);
    w.a.start = std::chrono::system_clock::now();
    w.a.stepText = "Getting ready";
    w.draw();
    EXPECT_TRUE(w.find("Getting ready")); // no step line yet: the bare text
    EXPECT_TRUE(w.find("0s so far. The first build is long; you can leave it running."));
    // the 2 % sliver: 16.56 wide, the track beyond it
    EXPECT_COLOUR(w.at(45, 203), lighten(w.a.accent, 50)); // the sweep covers all of so short a bar
    EXPECT_COLOUR(w.at(60, 203), panel);
    EXPECT_TRUE(w.hasHit({704, 518, 864, 558}));

    struct {
        int step, steps;
        double end;
    } bars[] = {{1, 11, 36 + 828 * 0.02}, {4, 11, 36 + 828 * 3 / 11.0}, {12, 11, 864}, {11, 11, 36 + 828 * 10 / 11.0}};
    for (auto& b : bars) {
        w.a.step = b.step, w.a.steps = b.steps;
        w.a.stepText = "Compiling";
        w.a.start = std::chrono::system_clock::now() - std::chrono::seconds(754);
        // across a whole sweep the highlight stays inside the filled part
        for (long long f = 0; f < 90; f += 7) {
            w.a.frame = f;
            w.draw();
            colour in = w.at(b.end - 3, 203);
            EXPECT_TRUE(near(in, w.a.accent) || near(in, lighten(w.a.accent, 50))) << str(in);
            if (b.end < 860) {
                EXPECT_COLOUR(w.at(b.end + 2, 203), panel);
            }
        }
        EXPECT_TRUE(w.find("Step " + std::to_string(b.step) + " of 11:  Compiling"));
        EXPECT_TRUE(w.find("12m34s so far. The first build is long; you can leave it running."));
    }
    // halfway through its crossing, the 60-wide sweep of a 3/11 bar starts at 36 + (225.8 - 60) / 2
    w.a.step = 4, w.a.frame = 45;
    w.draw();
    EXPECT_COLOUR(w.at(118, 203), w.a.accent);
    EXPECT_COLOUR(w.at(120, 203), lighten(w.a.accent, 50));
    EXPECT_COLOUR(w.at(178, 203), lighten(w.a.accent, 50));
    EXPECT_COLOUR(w.at(180, 203), w.a.accent);
}

// While an archive of known size downloads, the bar shows the part that has come; without its
// size, or once the download is over, the bar is the steps' again.
TEST(Screens, WorkDownloadFillsTheBar) {
    window w;
    w.a.scr = scWork;
    w.a.accent = rgb(0x3366cc);
    w.a.start = std::chrono::system_clock::now();
    w.a.stepText = "Getting the recomp's source";
    struct {
        std::string fetching;
        std::optional<double> share;
        double end;
    } cases[] = {
        {"brackmoor: 15.0 MB of 30.0 MB", 0.5, 36 + 828 * 0.5},
        {"brackmoor: 30.0 MB of 30.0 MB", 1.0, 864},
        {"brackmoor: 0.0 MB of 30.0 MB", 0.0, 36 + 828 * 0.02},
        {"brackmoor: 15.0 MB so far", std::nullopt, 36 + 828 * 0.02},
        // a retry keeps the part that came, and its line fits whole
        {"The connection to GitHub broke off; trying again in 10 s (3 of 3), from byte 29900000", 0.5, 36 + 828 * 0.5},
        {"", 0.5, 36 + 828 * 0.02},
    };
    for (const auto& c : cases) {
        w.a.fetching = c.fetching, w.a.fetchShare = c.share;
        w.a.frame = 0; // the sweep at the bar's start
        w.draw();
        colour in = w.at(c.end - 3, 203);
        EXPECT_TRUE(near(in, w.a.accent) || near(in, lighten(w.a.accent, 50))) << c.fetching << " " << str(in);
        if (c.end < 860) {
            EXPECT_COLOUR(w.at(c.end + 2, 203), panel);
        }
        if (!c.fetching.empty()) {
            EXPECT_TRUE(w.find(c.fetching));
        }
    }
}

TEST(Screens, WorkDetailsShowTheLast14Lines) {
    for (int n : {20, 3}) {
        window w;
        w.a.scr = scWork;
        w.a.lines.clear();
        for (int i = 1; i <= n; ++i) w.a.lines.push_back(i == n - 1 ? "" : "line " + std::to_string(i));
        w.draw();
        EXPECT_TRUE(w.find("Show details"));
        EXPECT_FALSE(w.find("line " + std::to_string(n)));
        w.a.Update({});
        w.click(100, 530);
        ASSERT_TRUE(w.a.details);
        w.draw();
        EXPECT_TRUE(w.find("Hide details"));
        int first = n > 14 ? n - 13 : 1;
        EXPECT_FALSE(w.find("line " + std::to_string(first - 1)));
        for (int i = first; i <= n; ++i) {
            if (i == n - 1) continue; // the empty line keeps its row
            auto* t = w.find("line " + std::to_string(i));
            ASSERT_TRUE(t) << i;
            EXPECT_EQ(t->y, 268 + 16.5 * (i - first)) << i;
            EXPECT_EQ(t->c, dim);
        }
        EXPECT_COLOUR(w.at(40, 500), rgb(0x0A0C11));
    }
}

// More platforms than one row holds: the tabs wrap inside the list's width, the list starts below
// the last row, and a tab on the second row works.
TEST(Screens, TabsWrapWithinTheWidth) {
    window w;
    std::vector<entry> games;
    for (int i = 0; i < 14; ++i)
        games.push_back({"o/g" + std::to_string(i), "Game " + std::to_string(i), "Platform number " + std::to_string(i)});
    w.a.games = games;
    w.a.scr = scPick;
    w.draw();
    int rowsEnd = 0;
    std::optional<hit> second;
    for (const hit& h : w.a.nextHits) {
        if (!h.name.starts_with("Platform") && h.name != "All games") continue;
        EXPECT_LE(h.r.x1, 864) << h.name;
        EXPECT_GE(h.r.x0, 36) << h.name;
        rowsEnd = std::max(rowsEnd, h.r.y1);
        if (h.r.y0 == 150 && !second) second = h;
    }
    ASSERT_TRUE(second) << "no second row";
    EXPECT_GT(rowsEnd, 182);
    // the first game's button sits below the last row of tabs
    for (const hit& h : w.a.nextHits)
        if (h.name == "Game 0") {
            EXPECT_EQ(h.r.y0, rowsEnd + 16);
        }
    std::string plat = second->name;
    w.a.Update(input{});
    w.click(second->r.x0 + 4, second->r.y0 + 4);
    EXPECT_EQ(w.a.plat, plat);
}

// ---- done -----------------------------------------------------------------------------------------

TEST(Screens, PlayLabel) {
    struct {
        const char* path;
        const char* want;
    } cases[] = {
        {"/x/Some Game (recomp).sh", "Play Some Game"},
        {"/x/run.bat", "Play run"},
        {"/x/(recomp).cmd", "Play "},
        {"/x/Game (recomp)", "Play Game"},
        {"/x.y/Game", "Play Game"}, // a dot before the last separator is no extension
        {"/x/a.b.sh", "Play a.b"},
    };
    for (auto& c : cases) EXPECT_EQ(playLabel(c.path), c.want) << c.path;
}

TEST(Screens, DoneButtons) {
    window w(1.5);
    w.a.m = sample();
    w.a.st.Root = "/builds";
    w.a.scr = scDone;
    w.a.launchers = {"/builds/brackmoor/Brackmoor (recomp).sh", "/builds/brackmoor/Ashen Tide (recomp).sh"};
    w.draw();
    EXPECT_TRUE(w.find("Built in " + w.a.repoDir())); // with the system's separator: /builds\brackmoor on Windows
    EXPECT_TRUE(w.hasHit({36, 196, 456, 254}));
    EXPECT_TRUE(w.hasHit({36, 268, 456, 326}));
    EXPECT_EQ(w.find("Play Ashen Tide")->px, 18 * 1.5);
    EXPECT_COLOUR(w.at(40, 200), w.a.accent);
    EXPECT_TRUE(w.find("Rebuild"));
    EXPECT_TRUE(w.find("Add shortcuts to the desktop"));
    EXPECT_TRUE(w.hasHit({614, 196, 864, 238}));
    EXPECT_TRUE(w.hasHit({614, 250, 864, 292}));
    EXPECT_TRUE(w.hasHit({614, 304, 864, 346}));

    w.a.launchers.clear();
    w.a.st.Built = std::string(commit) + "0"; // built from another revision
    w.draw();
    EXPECT_FALSE(w.find("Play Ashen Tide"));
    EXPECT_COLOUR(w.at(40, 200), bg);
    EXPECT_TRUE(w.find("Update to this version"));
    EXPECT_TRUE(w.find("Open the build folder"));
    w.a.Update({});
    w.click(700, 320);
    EXPECT_EQ(w.a.scr, scStart);
}

// ---- fail -----------------------------------------------------------------------------------------

TEST(Screens, FailPanelAndTail) {
    // the panel's top is max(160 + 24 × lines + 8, 220); tail rows stop above y 490
    struct {
        std::string reason;
        std::size_t lines;
        int top, shown;
    } cases[] = {{"", 1, 220, 12}, {"The setup failed.", 1, 220, 12}, {"", 3, 240, 12}, {"", 8, 360, 8}};
    window probe;
    for (auto& c : cases)
        while (probe.a.wrap(c.reason, 16, regular, 828).size() < c.lines) c.reason += "reason words ";

    for (auto& c : cases) {
        window w(1.5);
        w.a.scr = scFail;
        ASSERT_EQ(w.a.wrap(c.reason, 16, regular, 828).size(), c.lines);
        w.a.lines = {"old 1", "old 2"};
        for (int i = 1; i <= 12; ++i) {
            w.a.lines.push_back("tail " + std::to_string(i) + "   ");
            w.a.lines.push_back(i % 2 ? "" : "  \t ");
        }
        w.a.reason = c.reason;
        w.draw();
        EXPECT_COLOUR(w.at(500, c.top + 1), rgb(0x0A0C11));
        EXPECT_COLOUR(w.at(500, c.top - 1), bg);
        EXPECT_FALSE(w.find("old 2")); // 12 lines at most, blank ones skipped
        auto* first = w.find("tail 1");
        ASSERT_TRUE(first);
        EXPECT_EQ(first->y, (c.top + 12) * 1.5);
        int shown = 0;
        for (int i = 1; i <= 12; ++i) shown += bool(w.find("tail " + std::to_string(i)));
        EXPECT_EQ(shown, c.shown);
        EXPECT_FALSE(w.hasHit({208, 518, 368, 558})); // no log: "Open the log" disabled
        EXPECT_TRUE(w.find("Open the log"));
        EXPECT_TRUE(w.hasHit({664, 518, 864, 558}));
        EXPECT_COLOUR(w.at(670, 522), w.a.accent);
        EXPECT_EQ(w.find("The build stopped")->c, bad);
    }
    window w;
    w.a.scr = scFail;
    w.a.logPath = "/tmp/build.log";
    w.draw();
    EXPECT_TRUE(w.hasHit({208, 518, 368, 558}));
    w.a.Update({});
    w.click(100, 530);
    EXPECT_EQ(w.a.scr, scStart);
}

// High contrast: the choose screen in the colours of Windows' "High Contrast Black", forced as the
// system's palette would be: the background, text and buttons in the system's colours, the ticked
// box, the primary button and the focus ring in the highlight with its text colour on it, and an
// edge around what is filled with the background's colour; the screenshot mode keeps the normal
// palette even then.
TEST(Screens, HighContrastDrawsInTheSystemsColours) {
    const colour black = rgb(0x000000), whiteText = rgb(0xFFFFFF), cyan = rgb(0x1AEBFF), green = rgb(0x3FF23F);
    const palette hc = highContrast({black, whiteText, cyan, black, black, whiteText, green});
    window w;
    w.a.m = sample();
    w.a.m.Choices = {{"a", "Alpha", "first"}, {"b", "Beta", ""}, {"c", "Gamma", ""}};
    w.a.scr = scChoose;
    w.a.st.Picked = {"a"};
    w.a.followSystem(hc);
    EXPECT_EQ(w.a.pal, hc);
    w.a.focus = App::focusMark{{313, 180, 579, 236}, "b"};
    w.draw();
    EXPECT_COLOUR(w.at(20, 400), black);                     // the background
    EXPECT_COLOUR(w.at(20, 50), black);                      // the header band
    EXPECT_COLOUR(w.at(450, 94), cyan);                      // the accent line under it
    EXPECT_COLOUR(w.at(36 + 14 + 2, 180 + 17 + 18), cyan);   // the ticked box
    EXPECT_COLOUR(w.at(313 + 14 + 2, 180 + 17 + 18), black); // the unticked one
    EXPECT_COLOUR(w.at(35, 208), whiteText);                 // the edge of a card in the background's colour
    EXPECT_COLOUR(w.at(40, 230), black);                     // and inside it
    EXPECT_COLOUR(w.at(311, 208), cyan);                     // the focus ring around the second card
    EXPECT_COLOUR(w.at(670, 516), cyan);                     // the primary button
    ASSERT_TRUE(w.find("What to build") && w.find("Build 1") && w.find("Select all"));
    EXPECT_EQ(w.find("What to build")->c, whiteText);
    EXPECT_EQ(w.find("Build 1")->c, black); // the highlight's text colour
    EXPECT_EQ(w.find("Select all")->c, whiteText);

    window shots;
    shots.a.m = w.a.m;
    shots.a.scr = scChoose;
    shots.a.shots = "pictures";
    shots.a.followSystem(hc);
    EXPECT_EQ(shots.a.pal, palette{});
    shots.draw();
    EXPECT_COLOUR(shots.at(20, 400), bg);
    EXPECT_COLOUR(shots.at(450, 94), shots.a.accent);
}
