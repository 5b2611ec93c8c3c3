// Text in any script on the Windows canvas, where only Windows shows it: fonts chosen through a
// fallback of the test's own (Wine's system fallback maps no emoji), a fallback's scale, no
// fallback at all, colour glyphs drawn layer by layer, and any bytes giving runs that cover the
// string once. The cross-system tables are in text_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "build.h"
#include "platform/canvas_windows.h"
#include "text_runs.h"
#include "ui/canvas.h"
#include "utf8.h"

using namespace ostrin;

namespace {

constexpr colour black = {0, 0, 0, 255}, white = {255, 255, 255, 255};

// Each test leaves the system's fallback as it found it.
class TextWindows : public ::testing::Test {
protected:
    void TearDown() override { useFontMappings({}); }
    std::shared_ptr<fontSource> regular = *newFontSource(fontData(0));
};

// Pixels of the canvas inside [x0, x1): those with ink, and those with ink of no colour (grey,
// as an outline drawn in white is).
struct inkCount {
    int any = 0, grey = 0;
};
inkCount inkIn(canvas& c, int x0, int x1) {
    inkCount n;
    for (int y = 0; y < c.height(); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, c.width()); ++x) {
            colour p = c.at(x, y);
            if (std::max({p.r, p.g, p.b}) <= 64) continue;
            ++n.any;
            n.grey += std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) <= 24;
        }
    return n;
}

// ---- a colour font ------------------------------------------------------------------------------

void put16(std::string& s, unsigned v) { s += char(v >> 8 & 0xff), s += char(v & 0xff); }
void put32(std::string& s, std::uint32_t v) { put16(s, v >> 16), put16(s, v & 0xffff); }

// A rectangle glyph from (x0, 0) to (x1, 800) font units: one contour of four points on the curve.
std::string rectangle(int x0, int x1) {
    std::string g;
    put16(g, 1), put16(g, x0), put16(g, 0), put16(g, x1), put16(g, 800); // contours, bounds
    put16(g, 3), put16(g, 0);                                             // last point, no instructions
    g += std::string(4, '\x01');                                          // on the curve, coordinates as words
    for (int dx : {x0, x1 - x0, 0, x0 - x1}) put16(g, unsigned(dx) & 0xffff);
    for (int dy : {0, 0, 800, 0}) put16(g, unsigned(dy) & 0xffff);
    return g;
}

// A TrueType font with colour layers (COLR and CPAL, version 0), 1000 units an em: 'A' is a square
// whose outline fills it, drawn in colour as two layers, its left half in the palette's red and its
// right half in the text's own colour (palette entry 0xFFFF).
std::string colourFont() {
    std::vector<std::string> glyphs = {"", rectangle(0, 1000), rectangle(0, 500), rectangle(500, 1000)};
    unsigned n = unsigned(glyphs.size());
    std::string head, hhea, maxp, os2, name, cmap, post, glyf, loca, hmtx, colr, cpal;

    put32(head, 0x10000), put32(head, 0x10000), put32(head, 0), put32(head, 0x5F0F3CF5);
    put16(head, 0x000B), put16(head, 1000);
    head += std::string(16, '\0'); // created, modified
    put16(head, 0), put16(head, 0), put16(head, 1000), put16(head, 800);
    put16(head, 0), put16(head, 8), put16(head, 2), put16(head, 0), put16(head, 0); // short offsets

    put32(hhea, 0x10000), put16(hhea, 800), put16(hhea, unsigned(-200) & 0xffff), put16(hhea, 0);
    put16(hhea, 1000), put16(hhea, 0), put16(hhea, 0), put16(hhea, 1000), put16(hhea, 1), put16(hhea, 0);
    hhea += std::string(10, '\0');  // caret offset, reserved
    put16(hhea, 0), put16(hhea, n); // metric data format, metrics

    put32(maxp, 0x10000), put16(maxp, n), put16(maxp, 4), put16(maxp, 1), put16(maxp, 0), put16(maxp, 0);
    put16(maxp, 2);
    maxp += std::string(16, '\0');

    put16(os2, 4), put16(os2, 1000), put16(os2, 400), put16(os2, 5), put16(os2, 0);
    os2 += std::string(20 + 2 + 10 + 16, '\0'); // sub- and superscripts, strikeout, class, PANOSE, ranges
    os2 += "NONE";
    put16(os2, 0x40), put16(os2, 'A'), put16(os2, 'A');
    put16(os2, 800), put16(os2, unsigned(-200) & 0xffff), put16(os2, 0), put16(os2, 800), put16(os2, 200);
    put32(os2, 1), put32(os2, 0);
    put16(os2, 500), put16(os2, 800), put16(os2, 0), put16(os2, ' '), put16(os2, 1);

    std::vector<std::pair<unsigned, std::u16string>> names = {{1, u"Colour Test"}, {2, u"Regular"}, {4, u"Colour Test"}};
    std::string strings;
    put16(name, 0), put16(name, unsigned(names.size())), put16(name, 6 + 12 * unsigned(names.size()));
    for (const auto& [id, text] : names) {
        put16(name, 3), put16(name, 1), put16(name, 0x409), put16(name, id);
        put16(name, unsigned(text.size() * 2)), put16(name, unsigned(strings.size()));
        for (char16_t ch : text) put16(strings, ch);
    }
    name += strings;

    // format 4: 'A' to glyph 1, and the closing segment
    put16(cmap, 0), put16(cmap, 1), put16(cmap, 3), put16(cmap, 1), put32(cmap, 12);
    put16(cmap, 4), put16(cmap, 32), put16(cmap, 0), put16(cmap, 4), put16(cmap, 4), put16(cmap, 1), put16(cmap, 0);
    put16(cmap, 'A'), put16(cmap, 0xffff), put16(cmap, 0), put16(cmap, 'A'), put16(cmap, 0xffff);
    put16(cmap, (1 - 'A') & 0xffff), put16(cmap, 1), put16(cmap, 0), put16(cmap, 0);

    put32(post, 0x30000), put32(post, 0), put16(post, unsigned(-100) & 0xffff), put16(post, 50);
    post += std::string(20, '\0');

    for (const std::string& g : glyphs) put16(loca, unsigned(glyf.size() / 2)), glyf += g;
    put16(loca, unsigned(glyf.size() / 2));
    // left side bearings as the outlines' left edges: rasterisers place outlines by them
    for (unsigned lsb : {0, 0, 0, 500}) put16(hmtx, 1000), put16(hmtx, lsb);

    put16(colr, 0), put16(colr, 1), put32(colr, 14), put32(colr, 20), put16(colr, 2);
    put16(colr, 1), put16(colr, 0), put16(colr, 2);     // glyph 1: layers 0 and 1
    put16(colr, 2), put16(colr, 0), put16(colr, 3), put16(colr, 0xffff);

    put16(cpal, 0), put16(cpal, 1), put16(cpal, 1), put16(cpal, 1), put32(cpal, 14), put16(cpal, 0);
    cpal += std::string("\x00\x00\xff\xff", 4); // blue, green, red, alpha

    std::vector<std::pair<const char*, std::string*>> tables = {
        {"COLR", &colr}, {"CPAL", &cpal}, {"OS/2", &os2}, {"cmap", &cmap}, {"glyf", &glyf}, {"head", &head},
        {"hhea", &hhea}, {"hmtx", &hmtx}, {"loca", &loca}, {"maxp", &maxp}, {"name", &name}, {"post", &post}};
    std::string font;
    unsigned count = unsigned(tables.size());
    put32(font, 0x10000), put16(font, count), put16(font, 128), put16(font, 3), put16(font, count * 16 - 128);
    std::string body;
    std::size_t at = 12 + 16 * tables.size();
    for (auto& [tag, data] : tables) {
        std::uint32_t sum = 0;
        std::string padded = *data + std::string((4 - data->size() % 4) % 4, '\0');
        for (std::size_t i = 0; i < padded.size(); i += 4)
            sum += std::uint32_t(std::uint8_t(padded[i])) << 24 | std::uint32_t(std::uint8_t(padded[i + 1])) << 16 |
                   std::uint32_t(std::uint8_t(padded[i + 2])) << 8 | std::uint8_t(padded[i + 3]);
        font += tag;
        put32(font, sum), put32(font, std::uint32_t(at + body.size())), put32(font, std::uint32_t(data->size()));
        body += padded;
    }
    return font + body;
}

} // namespace

// An emoji goes to the font the fallback maps it to, with what joins it (a zero-width joiner and
// the emoji after it, a skin tone, a variation selector), and is drawn from there, not as the
// compiled-in font's box. The mapped font is Segoe UI Emoji on Windows, drawn in its colour layers.
// Under Wine it is Noto Color Emoji, whose bitmaps Wine draws no ink for, where Wine lists that font
// (a prefix restarted after it was made lists no bitmap-only font); else DejaVu Sans's outline.
TEST_F(TextWindows, EmojiGoToTheMappedFont) {
    auto boxed = newTextFace(*regular, 24);
    canvas box(120, 40);
    box.fill(0, 0, 120, 40, black);
    box.text(*boxed, "😀", 4, 4, white);
    bool systemMapsNone = textRuns(*boxed, "😀")[0].font.empty(); // Wine's

    useFontMappings({{0x1F000, 0x1FAFF, {"Segoe UI Emoji", "Noto Color Emoji", "DejaVu Sans"}}});
    auto face = newTextFace(*regular, 24);
    struct row {
        const char* name;
        std::string s;
        std::vector<std::pair<std::size_t, std::size_t>> emoji; // the runs in the emoji font
        std::size_t runs;
    } rows[] = {
        {"alone", "😀", {{0, 4}}, 1},
        {"between letters", "a😀b", {{1, 5}}, 3},
        {"joined by a zero-width joiner", "x😀\u200d😀", {{1, 12}}, 2},
        {"a skin tone", "😀\U0001F3FD!", {{0, 8}}, 2},
        {"a variation selector", "😀\ufe0f", {{0, 7}}, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto runs = textRuns(*face, r.s);
        ASSERT_EQ(runs.size(), r.runs) << show(runs);
        std::size_t found = 0;
        for (const auto& run : runs) {
            if (run.font.empty()) continue;
            EXPECT_TRUE(run.font == "Segoe UI Emoji" || run.font == "Noto Color Emoji" || run.font == "DejaVu Sans")
                << show(runs);
            ASSERT_LT(found, r.emoji.size()) << show(runs);
            EXPECT_EQ(run.from, r.emoji[found].first) << show(runs);
            EXPECT_EQ(run.to, r.emoji[found].second) << show(runs);
            ++found;
        }
        EXPECT_EQ(found, r.emoji.size()) << show(runs);
    }

    canvas c(120, 40);
    c.fill(0, 0, 120, 40, black);
    c.text(*face, "😀", 4, 4, white);
    std::string font = textRuns(*face, "😀")[0].font;
    if (font == "Segoe UI Emoji") {
        EXPECT_GT(measure(*face, "😀"), 10);
        EXPECT_GT(inkIn(c, 0, 120).any - inkIn(c, 0, 120).grey, 50) << "Segoe UI Emoji's colour layers";
    } else if (font == "Noto Color Emoji") {
        EXPECT_EQ(inkIn(c, 0, 120).any, 0) << "Wine draws no bitmap glyph, nor a box for it";
    } else {
        EXPECT_GT(inkIn(c, 0, 120).any, 20);
    }
    if (systemMapsNone) {
        ASSERT_GT(inkIn(box, 0, 120).grey, 20) << "the compiled-in font's box, for comparison";
        EXPECT_FALSE(std::equal(c.pixels(), c.pixels() + std::size_t(c.stride()) * c.height(), box.pixels()))
            << "drawn as the compiled-in font's box";
    }
}

// A fallback's mapping may scale the font it maps to: the em size of what it draws is the face's
// times that scale (MapCharacters' scale), in measuring as in drawing.
TEST_F(TextWindows, FallbackScaleSizesTheFont) {
    useFontMappings({{0x4E00, 0x9FFF, {"Noto Sans CJK SC", "Microsoft YaHei"}, 1}});
    double plain = measure(*newTextFace(*regular, 20), "山田");
    ASSERT_NEAR(plain, 40, 0.5); // ideographs are an em wide
    useFontMappings({{0x4E00, 0x9FFF, {"Noto Sans CJK SC", "Microsoft YaHei"}, 1.5f}});
    auto face = newTextFace(*regular, 20);
    EXPECT_NEAR(measure(*face, "山田"), 60, 0.5);
    canvas c(120, 50);
    c.fill(0, 0, 120, 50, black);
    c.text(*face, "山", 0, 10, white);
    int x1 = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 120; ++x)
            if (c.at(x, y).r > 128) x1 = std::max(x1, x);
    EXPECT_GT(x1, 22) << "drawn at the face's size, not the scaled one";
}

// With no fallback font to be had (none mapped, the system's left out), every character stays in
// the compiled-in font and draws its box, as it did before any fallback.
TEST_F(TextWindows, NoFallbackLeavesTheOwnFont) {
    useFontMappings({}, false);
    auto face = newTextFace(*regular, 20);
    for (std::string s : {"山田", "a שלום b", "ملف 7"}) {
        for (const auto& run : textRuns(*face, s)) EXPECT_EQ(run.font, "") << s << ": " << show(textRuns(*face, s));
        canvas c(200, 40);
        c.fill(0, 0, 200, 40, black);
        c.text(*face, s, 4, 4, white);
        EXPECT_GT(inkIn(c, 0, 200).any, 20) << s;
    }
    // right to left all the same
    auto runs = textRuns(*face, "a שלום b");
    ASSERT_EQ(runs.size(), 3u) << show(runs);
    EXPECT_TRUE(runs[1].rtl);
}

// A glyph with colour layers is drawn as its layers, each in its colour: the palette's red on the
// left, the text's own colour on the right, where its outline would have filled the whole square in
// the text's colour; the text's alpha reaches both.
TEST_F(TextWindows, ColourGlyphsDrawTheirLayers) {
    std::string data = colourFont();
    auto src = newFontSource(data);
    ASSERT_TRUE(src) << src.error().text;
    auto face = newTextFace(**src, 40);
    EXPECT_NEAR(measure(*face, "A"), 40, 0.01);
    EXPECT_NEAR(ascent(*face), 32, 0.01);
    for (std::uint8_t alpha : {255, 128}) {
        SCOPED_TRACE(int(alpha));
        canvas c(60, 50);
        c.fill(0, 0, 60, 50, black);
        c.text(*face, "A", 4, 4, {0, 255, 0, alpha}); // the square: x 4 to 44, y 4 to 36
        EXPECT_NEAR(c.at(14, 20).r, alpha, 2);
        EXPECT_EQ(c.at(14, 20).g, 0);
        EXPECT_EQ(c.at(34, 20).r, 0);
        EXPECT_NEAR(c.at(34, 20).g, alpha, 2);
        EXPECT_EQ(c.at(50, 20), black);
    }
}

// Any bytes, and the characters that steer the analysis (bidi controls, joiners at the start,
// marks, surrogates' halves written as bytes, a character no font has): runs cover the string
// exactly once in whole characters, breaks increase within it, and drawing takes them all.
TEST_F(TextWindows, AnyTextGivesRunsThatCoverIt) {
    auto face = newTextFace(*regular, 14);
    const char* pieces[] = {"a",  " ",  "\xd7\xa9", "\xd9\x85", "1",  "\xe2\x80\x8f", "\xe2\x80\xae", "\xe2\x81\xa7",
                            "\xe2\x80\x8d", "\xcc\x81", "\xe5\xb1\xb1", "\xf0\x9f\x98\x80", "\xef\xb8\x8f",
                            "\xed\xa0\x80", "\xff", "\xf4\x8f\xbf\xbd", "\t", "-", "\xe0\xa4\xb0", "\xe0\xb8\xaa"};
    std::mt19937 random(7);
    canvas c(300, 30);
    for (int i = 0; i < 300; ++i) {
        std::string s;
        for (int k = random() % 12; k >= 0; --k) s += pieces[random() % std::size(pieces)];
        SCOPED_TRACE(s);
        auto runs = textRuns(*face, s);
        std::vector<int> covered(s.size(), 0);
        for (const auto& r : runs) {
            ASSERT_LT(r.from, r.to) << show(runs);
            ASSERT_LE(r.to, s.size()) << show(runs);
            for (std::size_t b = r.from; b < r.to; ++b) ++covered[b];
        }
        EXPECT_EQ(covered, std::vector<int>(s.size(), 1)) << show(runs);
        // where characters begin: a byte that begins no valid sequence is one by itself
        std::vector<bool> starts(s.size() + 1, false);
        for (std::size_t b = 0; b < s.size(); b += std::max(decodeRune(s, b).len, 1)) starts[b] = true;
        std::size_t last = 0;
        for (std::size_t b : lineBreaks(s)) {
            EXPECT_GT(b, last);
            EXPECT_LT(b, s.size());
            EXPECT_TRUE(starts[b]) << b;
            last = b;
        }
        for (const auto& r : runs) EXPECT_TRUE(starts[r.from]) << show(runs);
        c.text(*face, s, 2, 2, white);
        EXPECT_GE(measure(*face, s), 0);
    }
}

// Unicode's rules that Wine's line-break analysis leaves out, applied by the canvas: no break after
// a zero-width joiner, none inside a pair of regional indicators (a flag), paired from the first of
// a row. Whether a line may break between two flags is the analysis's to say: Wine says no.
TEST_F(TextWindows, LineBreaksKeepJoinedEmoji) {
    EXPECT_EQ(lineBreaks("a 😀\u200d😀 b"), (std::vector<std::size_t>{2, 14}));
    auto inside = [](std::string_view s, std::vector<std::size_t> never) {
        auto at = lineBreaks(s);
        for (std::size_t i : never) EXPECT_EQ(std::count(at.begin(), at.end(), i), 0) << s << " at " << i;
    };
    inside("go 🇫🇷 now", {7});
    inside("🇫🇷🇩🇪", {4, 12});
    inside("x 🇫🇷🇩", {6});
}
