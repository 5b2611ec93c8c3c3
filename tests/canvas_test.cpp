// The canvas on each system against what a correct rasteriser must give: every pixel takes the
// share of its area that the shape's exact geometry covers (found here by sampling that geometry);
// strokes have butt ends and mitred joints that turn to bevels past Cairo's miter limit of 10;
// clips nest; text stands where measure() and ascent() say; a PNG file reads back as the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <functional>
#include <thread>

#include "build.h"
#include "paths.h"
#include "png_read.h"
#include "scratch.h"
#include "ui/canvas.h"

using namespace ostrin;
namespace fs = std::filesystem;

namespace {

constexpr colour black = {0, 0, 0, 255}, white = {255, 255, 255, 255};

struct pt {
    double x, y;
};
using polygon = std::vector<pt>;
using region = std::function<bool(double x, double y)>;

// Whether (x, y) lies inside a convex polygon, wound either way.
bool inConvex(const polygon& p, double x, double y) {
    int sign = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const pt &a = p[i], &b = p[(i + 1) % p.size()];
        double c = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
        if (c == 0) continue;
        if (sign == 0) sign = c > 0 ? 1 : -1;
        if ((c > 0 ? 1 : -1) != sign) return false;
    }
    return true;
}
region unionOf(std::vector<polygon> ps) {
    return [ps = std::move(ps)](double x, double y) {
        for (const auto& p : ps)
            if (inConvex(p, x, y)) return true;
        return false;
    };
}
// The band a segment sweeps when stroked hw to each side, with butt ends.
polygon band(pt a, pt b, double hw) {
    double len = std::hypot(b.x - a.x, b.y - a.y), nx = -(b.y - a.y) / len * hw, ny = (b.x - a.x) / len * hw;
    return {{a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny}, {a.x - nx, a.y - ny}};
}

// The share of the box [x0, x1) × [y0, y1) inside r, sampled n × n.
double share(const region& r, double x0, double y0, double x1, double y1, int n) {
    int in = 0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) in += r(x0 + (x1 - x0) * (i + 0.5) / n, y0 + (y1 - y0) * (j + 0.5) / n);
    return double(in) / (n * n);
}

// White over opaque black: the red channel is the coverage.
double coverage(canvas& c, int x, int y) { return c.at(x, y).r / 255.0; }

// Every pixel against the region: those a half pixel or more inside it fully covered, those as far
// outside untouched (within 2 of 255, for a sharp tip slipping between the samples), the rest
// within 0.1 of the covered share of their area (Cairo flattens curves to a tenth of a pixel).
// Returns the first few pixels that are wrong.
std::string compare(canvas& c, const region& r) {
    std::string bad;
    int n = 0;
    for (int y = 0; y < c.height(); ++y)
        for (int x = 0; x < c.width(); ++x) {
            double wide = share(r, x - 0.5, y - 0.5, x + 1.5, y + 1.5, 16), got = coverage(c, x, y), want;
            bool ok;
            if (wide == 1 || wide == 0) {
                want = wide;
                ok = std::abs(got - want) <= 2 / 255.0;
            } else {
                want = share(r, x, y, x + 1, y + 1, 32);
                ok = std::abs(got - want) <= 0.1;
            }
            if (!ok && n++ < 8)
                bad += " (" + std::to_string(x) + "," + std::to_string(y) + "): " + std::to_string(got) + " want " +
                       std::to_string(want);
        }
    return bad;
}

std::unique_ptr<canvas> blackCanvas(int w = 64, int h = 64) {
    auto c = std::make_unique<canvas>(w, h);
    c->fill(0, 0, w, h, black);
    return c;
}

// The joint of the peaked strokes below: their arms leave it downwards at half-angle alpha either
// side, so a mitre's tip is 1 / sin(alpha) half widths above it.
constexpr double jx = 32, jy = 30;

} // namespace

// ---- shapes -------------------------------------------------------------------------------------

TEST(Canvas, ShapesCoverWhatTheirGeometryCovers) {
    double s80 = 3 * std::sqrt(80.0), s120 = 3 * std::sqrt(120.0); // arms at sin(alpha) = 1/9 and 1/11
    struct {
        const char* name;
        std::function<void(canvas&)> draw;
        region in;
        std::vector<std::pair<int, int>> full, untouched, partial;
    } cases[] = {
        {"rectangle on half pixels",
         [](canvas& c) { c.fill(10.5, 8, 20, 12.5, white); },
         unionOf({{{10.5, 8}, {30.5, 8}, {30.5, 20.5}, {10.5, 20.5}}}),
         {{11, 8}, {29, 19}, {20, 15}},
         {{9, 10}, {31, 10}, {20, 7}, {20, 21}},
         {{10, 10}, {30, 10}, {20, 20}, {10, 20}}},
        {"rectangle of negative size",
         [](canvas& c) { c.fill(40, 40, -10, -5.25, white); },
         unionOf({{{30, 34.75}, {40, 34.75}, {40, 40}, {30, 40}}}),
         {{30, 35}, {39, 39}},
         {{29, 37}, {40, 37}, {35, 40}, {35, 33}},
         {{35, 34}}},
        {"rectangle within one column",
         [](canvas& c) { c.fill(20.25, 30, 0.5, 3.5, white); },
         unionOf({{{20.25, 30}, {20.75, 30}, {20.75, 33.5}, {20.25, 33.5}}}),
         {},
         {{19, 31}, {21, 31}, {20, 34}},
         {{20, 31}, {20, 33}}},
        {"rounded rectangle",
         [](canvas& c) { c.roundRect(8, 8, 48, 30, 10, white); },
         [](double x, double y) {
             if (x < 8 || x > 56 || y < 8 || y > 38) return false;
             double cx = std::clamp(x, 18.0, 46.0), cy = std::clamp(y, 18.0, 28.0);
             return std::hypot(x - cx, y - cy) <= 10;
         },
         {{30, 20}, {8, 20}, {30, 8}, {55, 23}},
         {{8, 8}, {9, 9}, {55, 37}, {8, 37}, {7, 20}, {30, 38}},
         {{10, 10}, {53, 35}}},
        {"rounded rectangle on fractional edges",
         [](canvas& c) { c.roundRect(8.5, 40.25, 30, 15.5, 4, white); },
         [](double x, double y) {
             if (x < 8.5 || x > 38.5 || y < 40.25 || y > 55.75) return false;
             double cx = std::clamp(x, 12.5, 34.5), cy = std::clamp(y, 44.25, 51.75);
             return std::hypot(x - cx, y - cy) <= 4;
         },
         {{20, 41}, {20, 54}, {9, 48}, {37, 45}},
         {{7, 48}, {39, 48}, {20, 39}, {20, 56}, {8, 40}},
         {{20, 40}, {20, 55}, {8, 47}, {38, 47}}},
        {"circle",
         [](canvas& c) { c.circle(32.3, 30.6, 12.2, white); },
         [](double x, double y) { return std::hypot(x - 32.3, y - 30.6) <= 12.2; },
         {{32, 30}, {21, 30}, {32, 19}},
         {{19, 30}, {45, 30}, {32, 17}, {32, 43}, {22, 20}},
         {{20, 30}, {44, 30}, {32, 42}}},
        {"stroke, right angle: a square corner and butt ends",
         [](canvas& c) {
             c.stroke({{10, 50}, {40, 50}, {40, 20}}, 6, white);
         },
         unionOf({{{10, 47}, {43, 47}, {43, 53}, {10, 53}}, {{37, 20}, {43, 20}, {43, 53}, {37, 53}}}),
         {{42, 52}, {10, 50}, {40, 20}, {38, 48}},
         {{9, 50}, {40, 19}, {43, 52}, {42, 53}},
         {}},
        {"stroke, a repeated point is no segment",
         [](canvas& c) {
             c.stroke({{10, 10}, {10, 10}, {30, 10.5}}, 4, white);
         },
         unionOf({band({10, 10}, {30, 10.5}, 2)}),
         {{20, 10}},
         {{8, 10}, {31, 10}, {20, 7}},
         {{20, 8}}},
        {"stroke, mitre at 9 half widths: reaches its tip",
         [&](canvas& c) {
             c.stroke({{jx - 3, jy + s80}, {jx, jy}, {jx + 3, jy + s80}}, 2, white);
         },
         unionOf({band({jx - 3, jy + s80}, {jx, jy}, 1),
                  band({jx, jy}, {jx + 3, jy + s80}, 1),
                  // the mitre: J, the two outer corners, and the tip 9 half widths above J
                  {{jx, jy}, {jx - s80 / 27, jy - 1.0 / 9}, {jx, jy - 9}, {jx + s80 / 27, jy - 1.0 / 9}}}),
         {},
         {{31, 19}, {32, 19}, {31, 15}},
         {{31, 25}, {32, 25}, {31, 22}, {32, 22}}},
        {"stroke, mitre past the limit at 11 half widths: a bevel",
         [&](canvas& c) {
             c.stroke({{jx - 3, jy + s120}, {jx, jy}, {jx + 3, jy + s120}}, 2, white);
         },
         unionOf({band({jx - 3, jy + s120}, {jx, jy}, 1),
                  band({jx, jy}, {jx + 3, jy + s120}, 1),
                  {{jx, jy}, {jx - s120 / 33, jy - 1.0 / 11}, {jx + s120 / 33, jy - 1.0 / 11}}}),
         {},
         {{31, 25}, {32, 25}, {31, 22}, {32, 28}},
         {{31, 29}, {32, 29}}},
    };
    for (auto& c : cases) {
        auto img = blackCanvas();
        c.draw(*img);
        EXPECT_EQ(compare(*img, c.in), "") << c.name;
        for (auto [x, y] : c.full) EXPECT_EQ(img->at(x, y), white) << c.name << " full at " << x << "," << y;
        for (auto [x, y] : c.untouched) EXPECT_EQ(img->at(x, y), black) << c.name << " untouched at " << x << "," << y;
        for (auto [x, y] : c.partial) {
            double got = coverage(*img, x, y);
            EXPECT_TRUE(got > 0 && got < 1) << c.name << " partial at " << x << "," << y << ": " << got;
        }
    }
}

// Colours go over what is there, alpha included; a fresh image is transparent black.
TEST(Canvas, DrawsOverWhatIsThere) {
    canvas c(8, 8);
    EXPECT_EQ(c.at(3, 3), (colour{0, 0, 0, 0}));
    EXPECT_EQ(c.at(-1, 0), (colour{0, 0, 0, 0})); // outside
    EXPECT_EQ(c.at(8, 0), (colour{0, 0, 0, 0}));
    ASSERT_GE(c.stride(), 8 * 4);

    c.fill(0, 0, 4, 8, {200, 0, 0, 255});
    c.fill(0, 0, 8, 8, {0, 0, 255, 128}); // half blue: over red, and over nothing
    colour over = c.at(1, 1), alone = c.at(6, 1);
    EXPECT_NEAR(over.r, 100, 1);
    EXPECT_NEAR(over.b, 128, 1);
    EXPECT_EQ(over.a, 255);
    EXPECT_NEAR(alone.b, 255, 1); // un-premultiplied by at()
    EXPECT_EQ(alone.a, 128);

    // the pixels are premultiplied ARGB in native 32-bit words
    auto word = [&](int x, int y) { return reinterpret_cast<const std::uint32_t*>(c.pixels() + y * c.stride())[x]; };
    EXPECT_EQ(word(6, 1) >> 24, 128u);
    EXPECT_NEAR(int(word(6, 1) & 0xff), 128, 1);
    EXPECT_NEAR(int(word(1, 1) >> 16 & 0xff), 100, 1);

    // a half-covered pixel of a translucent colour: coverage times alpha
    canvas d(4, 4);
    d.fill(0, 0, 1.5, 4, {255, 255, 255, 128});
    EXPECT_NEAR(d.at(1, 1).a, 64, 1);
}

// ---- clips --------------------------------------------------------------------------------------

TEST(Canvas, ClipsNestAndUnclipRestores) {
    auto c = blackCanvas(40, 40);
    colour grey = {128, 128, 128, 255}, red = {255, 0, 0, 255};
    c->clip(5, 5, 30, 30);
    c->clip(10, 0, 40, 15); // within the first: [10, 35) × [5, 15)
    c->fill(0, 0, 40, 40, white);
    c->circle(20, 20, 30, white);
    c->stroke({{0, 12}, {40, 12}}, 40, white);
    EXPECT_EQ(c->at(12, 10), white);
    EXPECT_EQ(c->at(34, 14), white);
    for (auto [x, y] : {std::pair{7, 10}, {12, 4}, {12, 15}, {35, 10}, {2, 2}})
        EXPECT_EQ(c->at(x, y), black) << x << "," << y;
    c->unclip(); // back to [5, 35) × [5, 35)
    c->fill(0, 0, 40, 40, grey);
    EXPECT_EQ(c->at(7, 10), grey);
    EXPECT_EQ(c->at(12, 25), grey);
    EXPECT_EQ(c->at(12, 10), grey);
    EXPECT_EQ(c->at(2, 2), black);
    EXPECT_EQ(c->at(35, 20), black);
    c->unclip(); // no clip
    c->fill(0, 0, 40, 40, red);
    EXPECT_EQ(c->at(2, 2), red);
    EXPECT_EQ(c->at(39, 39), red);

    // a clip edge inside a pixel lets through the covered part
    auto d = blackCanvas(20, 20);
    d->clip(4.5, 0, 10, 20);
    d->fill(0, 0, 20, 20, white);
    d->unclip();
    EXPECT_NEAR(coverage(*d, 4, 5), 0.5, 0.05);
    EXPECT_EQ(d->at(5, 5), white);
    EXPECT_NEAR(coverage(*d, 14, 5), 0.5, 0.05);
    EXPECT_EQ(d->at(15, 5), black);
}

// ---- text ---------------------------------------------------------------------------------------

namespace {

struct faces {
    std::shared_ptr<fontSource> regular = *newFontSource(fontData(0)), mono = *newFontSource(fontData(2));
};

// The box of pixels with more than a quarter coverage; empty (x0 > x1) when there are none.
struct inkBox {
    int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
};
inkBox ink(canvas& c) {
    inkBox b;
    for (int y = 0; y < c.height(); ++y)
        for (int x = 0; x < c.width(); ++x)
            if (coverage(c, x, y) > 0.25)
                b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y)};
    return b;
}

bool samePixels(canvas& a, canvas& b) {
    return a.width() == b.width() && a.height() == b.height() &&
           std::equal(a.pixels(), a.pixels() + std::size_t(a.stride()) * a.height(), b.pixels());
}

} // namespace

TEST(Canvas, FontSourcesRefuseWhatIsNoFont) {
    for (std::string_view data : {std::string_view(""), std::string_view("not a font at all, just some text")}) {
        auto src = newFontSource(data);
        ASSERT_FALSE(src) << data;
        EXPECT_NE(src.error().text.find("font"), std::string::npos) << src.error().text;
    }
}

// Advances are the design advances scaled, unhinted: JetBrains Mono is 600 units of 1000 a
// character, Noto Sans rises 1069 units above its baseline.
TEST(Canvas, MeasureAndAscent) {
    faces f;
    auto mono = newTextFace(*f.mono, 10), regular = newTextFace(*f.regular, 20);
    EXPECT_EQ(measure(*mono, ""), 0);
    EXPECT_NEAR(measure(*mono, "abcd"), 24, 0.01);
    EXPECT_NEAR(measure(*mono, "ab … ij"), 42, 0.01);                         // a three-byte character
    EXPECT_NEAR(measure(*newTextFace(*f.mono, 13.5), "abcdefghij"), 81, 0.1); // HarfBuzz: 1/64 px a glyph
    EXPECT_NEAR(ascent(*regular), 21.38, 0.01);
    EXPECT_NEAR(ascent(*newTextFace(*f.regular, 13)), 13.897, 0.01);
    // invalid UTF-8 is measured, as U+FFFD, not dropped
    EXPECT_GT(measure(*regular, "a\xff"), measure(*regular, "a"));
}

// Ink falls inside the line box measure() and ascent() describe: from x to x + the measured width,
// a capital standing on the baseline one ascent below y, nothing far outside.
TEST(Canvas, TextStandsWhereItIsMeasured) {
    faces f;
    auto face = newTextFace(*f.regular, 20);
    for (auto [x, y] : {std::pair{7.0, 5.0}, {10.3, 12.6}}) {
        auto c = blackCanvas(120, 60);
        std::vector<drawnText> trace;
        c->trace(&trace);
        c->text(*face, "HEH", x, y, white);
        double w = measure(*face, "HEH"), base = y + ascent(*face);
        inkBox b = ink(*c);
        // Noto Sans's H and E sit about 0.09 em inside their advances at each side
        EXPECT_GE(b.x0, x) << x;
        EXPECT_LE(b.x0, x + 3) << x;
        EXPECT_LE(b.x1 + 1, x + w) << x;
        EXPECT_GE(b.x1 + 1, x + w - 4) << x;
        EXPECT_NEAR(b.y1 + 1, base, 1) << x;          // the capitals' feet on the baseline
        EXPECT_NEAR(b.y0, base - 0.714 * 20, 1) << x; // their tops at the cap height
        ASSERT_EQ(trace.size(), 1u);
        EXPECT_EQ(trace[0].s, "HEH");
        EXPECT_EQ(trace[0].x, x);
        EXPECT_EQ(trace[0].y, y);
        EXPECT_EQ(trace[0].px, 20);
        EXPECT_EQ(trace[0].c, white);
    }
}

// A string is drawn where its pieces measured: "HE" then "H" at the measured end gives the same
// pixels as "HEH" at once; the same string twice gives the same pixels (the glyph cache changes
// nothing); a colour's alpha reaches the glyphs.
TEST(Canvas, TextIsDrawnAsMeasuredAndRepeatsExactly) {
    faces f;
    auto face = newTextFace(*f.regular, 17);
    auto whole = blackCanvas(100, 40), pieces = blackCanvas(100, 40), again = blackCanvas(100, 40);
    whole->text(*face, "HEH", 5.5, 4, white);
    pieces->text(*face, "HE", 5.5, 4, white);
    pieces->text(*face, "H", 5.5 + measure(*face, "HE"), 4, white);
    again->text(*face, "HEH", 5.5, 4, white);
    EXPECT_TRUE(samePixels(*whole, *pieces));
    EXPECT_TRUE(samePixels(*whole, *again));

    auto faint = blackCanvas(100, 40);
    faint->text(*face, "HEH", 5.5, 4, {255, 255, 255, 128});
    inkBox b = ink(*whole);
    int darker = 0, brighter = 0;
    for (int y = b.y0; y <= b.y1; ++y)
        for (int x = b.x0; x <= b.x1; ++x) {
            int full = whole->at(x, y).r, half = faint->at(x, y).r;
            darker += full == 255 && std::abs(half - 128) <= 2;
            brighter += half > full;
        }
    EXPECT_GT(darker, 20);
    EXPECT_EQ(brighter, 0);
}

// Glyphs follow the pen across; the baseline snaps to a whole pixel. On Windows glyphs are placed
// to a quarter pixel; Cairo 1.16 on Linux places them on whole pixels.
TEST(Canvas, TextFollowsThePen) {
    faces f;
    auto face = newTextFace(*f.regular, 15);
    std::vector<std::unique_ptr<canvas>> at;
    for (double dx : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        at.push_back(blackCanvas(60, 30));
        at.back()->text(*face, "l", 10 + dx, 5, white);
    }
    auto centre = [](canvas& c) {
        double sum = 0, mass = 0;
        for (int y = 0; y < c.height(); ++y)
            for (int x = 0; x < c.width(); ++x) sum += (x + 0.5) * coverage(c, x, y), mass += coverage(c, x, y);
        return sum / mass;
    };
    double c0 = centre(*at[0]);
    for (std::size_t i = 1; i < at.size(); ++i) {
        double moved = centre(*at[i]) - c0;
        EXPECT_NEAR(moved, 0.25 * i, windows ? 0.1 : 0.5) << i; // the ink's centre moves with the pen
        if (windows && i < 4) {
            EXPECT_FALSE(samePixels(*at[i], *at[i - 1])) << i; // each quarter its own mask
        }
    }
    // a whole pixel further is the same picture shifted
    for (int y = 0; y < 30; ++y)
        for (int x = 1; x < 60; ++x) ASSERT_EQ(at[4]->at(x, y), at[0]->at(x - 1, y)) << x << "," << y;
    // moving down less than half a pixel moves nothing
    auto lower = blackCanvas(60, 30);
    lower->text(*face, "l", 10, 5.3, white);
    EXPECT_TRUE(samePixels(*lower, *at[0]));
}

// Clipped text leaves nothing outside the clip.
TEST(Canvas, TextIsClipped) {
    faces f;
    auto face = newTextFace(*f.regular, 20);
    auto c = blackCanvas(80, 40);
    c->clip(0, 0, 12, 40); // through the first H
    c->text(*face, "HHHH", 4, 4, white);
    c->unclip();
    inkBox b = ink(*c);
    EXPECT_EQ(b.x1, 11);
}

// Text faces are used on one thread at a time, but different threads may draw at once.
TEST(Canvas, CanvasesOnSeveralThreads) {
    faces f;
    auto draw = [&f] {
        auto face = newTextFace(*f.regular, 16);
        auto c = blackCanvas(80, 30);
        c->text(*face, "Threads", 2, 2, white);
        c->circle(40, 15, 6, white);
        return c;
    };
    auto here = draw();
    std::unique_ptr<canvas> there[2];
    {
        std::jthread a([&] { there[0] = draw(); }), b([&] { there[1] = draw(); });
    }
    EXPECT_TRUE(samePixels(*here, *there[0]));
    EXPECT_TRUE(samePixels(*here, *there[1]));
}

// ---- PNG ----------------------------------------------------------------------------------------

TEST(Canvas, WritesPNGThatReadsBack) {
    fs::path dir = testDir("canvas");
    fs::create_directories(dir);
    faces f;
    auto face = newTextFace(*f.regular, 14);

    auto c = std::make_unique<canvas>(53, 31); // odd sizes: rows are not padded in the file
    c->fill(0, 0, 53, 31, {16, 19, 26, 255});
    c->roundRect(3.5, 2.25, 40, 20, 6, {208, 52, 44, 255});
    c->text(*face, "Pic", 6, 4, {232, 234, 240, 255});
    c->stroke({{2, 28}, {50, 25}}, 1.5, {76, 195, 138, 200});
    // a name that is not ASCII: the UTF-8 path must reach the system as the same name
    std::string path = fromPath(dir / toPath("bild-\xc3\xa4\xe2\x82\xac.png"));
    ASSERT_TRUE(c->writePNG(path));
    auto back = readPNG(path);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->w, 53);
    ASSERT_EQ(back->h, 31);
    int diff = 0;
    for (int y = 0; y < 31; ++y)
        for (int x = 0; x < 53; ++x) diff += back->at(x, y) != c->at(x, y);
    EXPECT_EQ(diff, 0);

    // translucent pixels keep their colour and alpha
    canvas t(4, 2);
    t.fill(0, 0, 2, 2, {10, 200, 100, 128});
    ASSERT_TRUE(t.writePNG(fromPath(dir / "translucent.png")));
    auto tb = readPNG(fromPath(dir / "translucent.png"));
    ASSERT_TRUE(tb);
    EXPECT_EQ(tb->at(0, 0).a, 128);
    EXPECT_NEAR(tb->at(0, 0).g, 200, 1);
    EXPECT_NEAR(tb->at(0, 0).r, 10, 2);
    EXPECT_EQ(tb->at(3, 1), (colour{0, 0, 0, 0}));

    // a folder that does not exist: plainly false, and nothing written
    fs::path missing = dir / "no-such-folder" / "x.png";
    EXPECT_FALSE(c->writePNG(fromPath(missing)));
    EXPECT_FALSE(fs::exists(dir / "no-such-folder"));
    EXPECT_FALSE(c->writePNG(""));
    fs::remove_all(dir);
}
