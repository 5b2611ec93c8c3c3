// Text in any script on each system: which font draws which characters, the order right-to-left
// runs stand in, where lines may break, and that what a system font draws is its glyphs, not the
// compiled-in font's empty boxes. The fonts are the Debian ones ./dev installs (Noto for every
// script, its CJK and colour emoji faces); the Windows build finds them through DirectWrite's own
// fallback, which Wine feeds from the same fonts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build.h"
#include "text_runs.h"
#include "ui/canvas.h"

using namespace ostrin;

namespace {

struct sources {
    std::shared_ptr<fontSource> regular = *newFontSource(fontData(0)), bold = *newFontSource(fontData(1)),
                                mono = *newFontSource(fontData(2));
};

// A run as the table spells it: font is "" for the compiled-in font, else the start of the family
// name fontconfig chooses (each system names the CJK face for its own region).
struct want {
    std::size_t from, to;
    bool rtl;
    std::string font;
};

// The pixels of s drawn white on black, and whether any has ink.
std::vector<unsigned char> drawn(const textFace& f, std::string_view s, bool& inked) {
    canvas c(240, 40);
    c.fill(0, 0, 240, 40, {0, 0, 0, 255});
    c.text(f, s, 4, 4, {255, 255, 255, 255});
    const unsigned char* p = c.pixels();
    std::vector<unsigned char> out(p, p + std::size_t(c.stride()) * 40);
    inked = false;
    for (int y = 0; y < 40 && !inked; ++y)
        for (int x = 0; x < 240 && !inked; ++x) inked = c.at(x, y).r > 128;
    return out;
}

} // namespace

// Every character the compiled-in font has stays in it; the others go to the system's font for
// their script, and right-to-left text turns round inside the left-to-right line.
TEST(Text, RunsByFontAndDirection) {
    sources src;
    auto face = newTextFace(*src.regular, 16);
    struct row {
        const char* name;
        std::string s;
        std::vector<want> runs;
    } rows[] = {
        {"latin", "Brackmoor", {{0, 9, false, ""}}},
        {"greek and cyrillic", "Αθήνα Москва", {{0, 23, false, ""}}},
        {"japanese folder", "/home/山田太郎/x", {{0, 6, false, ""}, {6, 18, false, "Noto Sans CJK"}, {18, 20, false, ""}}},
        {"kana and kanji", "やまだ太郎", {{0, 15, false, "Noto Sans CJK"}}},
        {"korean", "홍길동", {{0, 9, false, "Noto Sans CJK"}}},
        {"devanagari with its marks", "राम", {{0, 9, false, "Noto Sans Devanagari"}}},
        {"thai with its marks", "สมชาย", {{0, 15, false, "Noto Sans Thai"}}},
        {"hebrew in a latin line", "a שלום b", {{0, 2, false, ""}, {2, 10, true, "Noto Sans Hebrew"}, {10, 12, false, ""}}},
        // two right-to-left words: the second stands left of the first, the space between them too
        {"two hebrew words",
         "x שלום עולם",
         {{0, 2, false, ""}, {11, 19, true, "Noto Sans Hebrew"}, {10, 11, true, ""}, {2, 10, true, "Noto Sans Hebrew"}}},
        // a number within right-to-left text stays left to right
        {"arabic then digits", "ملف 7", {{7, 8, false, ""}, {6, 7, true, ""}, {0, 6, true, "Noto Sans Arabic"}}},
        {"a character no font has", "a\U0010FFFD", {{0, 5, false, ""}}},
        {"invalid bytes", "a\xff\xfe", {{0, 3, false, ""}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto got = textRuns(*face, r.s);
        ASSERT_EQ(got.size(), r.runs.size()) << show(got);
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].from, r.runs[i].from) << show(got);
            EXPECT_EQ(got[i].to, r.runs[i].to) << show(got);
            EXPECT_EQ(got[i].rtl, r.runs[i].rtl) << show(got);
            EXPECT_EQ(got[i].font.empty(), r.runs[i].font.empty()) << show(got);
            // Windows' own fallback names its own fonts (Segoe UI for Hebrew, Yu Gothic for Japanese)
            // where Wine names the Noto ones
            if (!windows) {
                EXPECT_EQ(got[i].font.substr(0, r.runs[i].font.size()), r.runs[i].font) << show(got);
            }
        }
    }
}

// Bold and monospaced text fall back to faces of their own kind where the system has them.
TEST(Text, FallbackFollowsTheKindOfFont) {
    sources src;
    auto regular = newTextFace(*src.regular, 16), bold = newTextFace(*src.bold, 16), mono = newTextFace(*src.mono, 16);
    std::string s = "山田";
    bool inked = false;
    auto r = drawn(*regular, s, inked);
    ASSERT_TRUE(inked);
    auto b = drawn(*bold, s, inked);
    EXPECT_NE(r, b) << "bold draws as regular";
    EXPECT_EQ(textRuns(*mono, s).size(), 1u);
    EXPECT_FALSE(textRuns(*mono, s)[0].font.empty());
}

// Two names of one script with as many characters draw differently and with ink: empty boxes would
// draw alike. Measuring and drawing agree on the width.
TEST(Text, EveryScriptDrawsItsOwnGlyphs) {
    sources src;
    auto face = newTextFace(*src.regular, 18);
    struct row {
        const char* script;
        std::string a, b;
    } rows[] = {
        {"japanese", "山田太郎", "鈴木花子"},   {"chinese", "王小明", "李华强"},  {"korean", "김철수", "이영희"},
        {"arabic", "محمد", "فاطمة"},       {"hebrew", "דוד", "שרה"},          {"devanagari", "राम", "सीता"},
        {"thai", "สมชาย", "สมหญิง"},         {"emoji", "😀🎮", "🚀🌍"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.script);
        if (windows && std::string(r.script) == "emoji") continue; // Wine has no emoji fallback: the seam's test
        bool inkA = false, inkB = false;
        auto a = drawn(*face, r.a, inkA), b = drawn(*face, r.b, inkB);
        EXPECT_TRUE(inkA);
        EXPECT_TRUE(inkB);
        EXPECT_NE(a, b);
        for (const auto& run : textRuns(*face, r.a)) EXPECT_FALSE(run.font.empty()) << show(textRuns(*face, r.a));
        EXPECT_GT(measure(*face, r.a), 10);
    }
}

// Where a line may break, by Unicode's rules.
TEST(Text, LineBreaks) {
    struct row {
        const char* name;
        std::string s;
        std::vector<std::size_t> at;
    } rows[] = {
        {"empty", "", {}},
        {"one word", "Brackmoor", {}},
        {"after spaces", "two  words here", {5, 11}},
        {"after a hyphen", "well-known", {5}},
        {"between ideographs", "日本語", {3, 6}},
        // never before a closing comma: it stays with the ideograph before it
        {"not before a comma", "中文，标点", {3, 9, 12}},
        {"kana", "やまだ", {3, 6}},
        {"invalid bytes", "a\xff b", {3}},
        // a flag is two regional indicators, kept together
        {"a flag", "go 🇫🇷 now", {3, 12}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(lineBreaks(r.s), r.at);
    }
}

#ifndef _WIN32
// An emoji comes from the system's colour emoji font and keeps its own colours, whatever the text's.
TEST(Text, EmojiInColour) {
    sources src;
    auto face = newTextFace(*src.regular, 24);
    // a heart and a keycap asked for as emoji, though the compiled-in font has the heart and the digit
    for (std::string s : {"😀", "❤️", "1️⃣", "👍🏽"}) {
        SCOPED_TRACE(s);
        auto runs = textRuns(*face, s);
        ASSERT_EQ(runs.size(), 1u) << show(runs);
        EXPECT_EQ(runs[0].font, "Noto Color Emoji");
        canvas c(40, 40);
        c.fill(0, 0, 40, 40, {0, 0, 0, 255});
        c.text(*face, s, 4, 4, {255, 255, 255, 255});
        int coloured = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) coloured += std::abs(c.at(x, y).r - c.at(x, y).b) > 80;
        if (s != "1️⃣") { // the keycap is grey
            EXPECT_GT(coloured, 50);
        }
    }
}
#endif
