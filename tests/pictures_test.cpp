// The screenshot mode of the program, run as a player would run it, against the Linux pictures of
// the same scenes kept in tests/fixtures/shots. Panels, buttons, bars and dots must have the same
// colours in the same places on every system; text may sit a few pixels apart where the systems'
// type engines differ (Windows kerns where Wine does not), and the sample game folder is spelt in
// each system's own form. When the screens change on purpose, write the pictures again with
//   OSTRIN_WRITE_PICTURES=1 build/linux/tests/pictures_test
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "build.h"
#include "likeness.h"
#include "paths.h"
#include "png_read.h"
#include "term/term.h"
#include "test_paths.h"

using namespace ostrin;
using testing_likeness::likeness;
namespace fs = std::filesystem;

namespace {

// Whole pictures in blocks of 10 pixels, as far as whole blocks reach
likeness compare(const pngImage& a, const pngImage& b, int tolerance) {
    return testing_likeness::compare(
        0, 0, a.w / 10 * 10, a.h / 10 * 10, [&](int x, int y) { return a.at(x, y); },
        [&](int x, int y) { return b.at(x, y); }, 10, tolerance);
}

// Runs the program's screenshot mode with its home, settings and temporary folders all in dir
// (fresh), the pictures going to dir/shots.
void shoot(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir / "tmp");
    std::string d = fromPath(fs::absolute(dir)), tmp = fromPath(fs::absolute(dir / "tmp"));
    auto run = term::Command{testing_paths::local(LAUNCHER_SHOTS),
                             {"-shots", fromPath(dir / "shots")},
                             {{"HOME", d},
                              {"XDG_CONFIG_HOME", d},
                              {"TMPDIR", tmp},
                              {"APPDATA", d},
                              {"LOCALAPPDATA", d},
                              {"USERPROFILE", d},
                              {"TMP", tmp},
                              {"TEMP", tmp}}}
                   .Run();
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->code, 0) << run->err;
}

} // namespace

TEST(Pictures, SixScreensLikeTheLinuxOnes) {
    // always the same folders, so that the paths the screens show are the same as the reference's
    fs::path dir = fs::temp_directory_path() / "ostrin-pictures";
    ASSERT_NO_FATAL_FAILURE(shoot(dir));

    if (!windows && std::getenv("OSTRIN_WRITE_PICTURES")) {
        for (int n = 0; n < 6; ++n) {
            std::string name = "screen-" + std::to_string(n) + ".png";
            fs::copy_file(dir / "shots" / name, fs::path(FIXTURES) / "shots" / name,
                          fs::copy_options::overwrite_existing);
        }
        GTEST_SKIP() << "wrote the reference pictures";
    }

    // Wine's type engine does not kern, so its lines of text run a few pixels longer (measured: at
    // most 0.2 % of the blocks more than 40 apart, all of them in the folder paths, which differ).
    const int tolerance = windows ? 30 : 8;
    const double allowed = windows ? 0.01 : 0.002;
    for (int n = 0; n < 6; ++n) {
        std::string name = "screen-" + std::to_string(n) + ".png";
        SCOPED_TRACE(name);
        auto got = readPNG(fromPath(dir / "shots" / name));
        auto want = readPNG(fromPath(testing_paths::localPath(FIXTURES) / "shots" / name));
        ASSERT_TRUE(got) << "the program did not write it";
        ASSERT_TRUE(want);
        ASSERT_EQ(got->w, want->w);
        ASSERT_EQ(got->h, want->h);
        likeness l = compare(*got, *want, tolerance);
        EXPECT_LE(l.off, allowed) << "worst block differs by " << l.worst;
        // the text is there: blocks with ink in both pictures, as many as the reference has
        likeness self = compare(*want, *want, 0);
        EXPECT_GE(l.inkBlocks, self.inkBlocks * 9 / 10);
    }
    // pictures that differ stay for a look, until the next run
    if (::testing::Test::HasFailure())
        std::cout << "the pictures are in " << fromPath(dir / "shots") << "\n";
    else
        fs::remove_all(dir);
}

// The start screen with the home and temporary folders named in each script, as a player whose
// name is written in it sees them: every character drawn from a system font that has it, never
// the compiled-in font's empty box. Boxes would draw alike for any two names of as many
// characters, so two names of one script must draw differently. On Linux the pictures are also
// compared with the ones kept in fixtures/shots/scripts (written again as the six screens are).
TEST(Pictures, FolderNamesInEveryScript) {
    struct row {
        const char* script;
        std::string a, b;
    } rows[] = {
        {"japanese", "山田太郎", "鈴木花子"}, {"chinese", "王小明", "李华强"},        {"korean", "김철수", "이영희"},
        {"arabic", "محمد", "سعيد"},         {"hebrew", "דוד כהן", "שרה לוי"}, {"devanagari", "रमेश", "सीता"},
        {"thai", "สมชาย", "วิชัย"},          {"emoji", "😀🎮", "🚀🌍"},
    };
    fs::path base = fs::temp_directory_path() / "ostrin-pictures-scripts";
    fs::path kept = testing_paths::localPath(FIXTURES) / "shots" / "scripts";
    for (const auto& r : rows) {
        SCOPED_TRACE(r.script);
        // Wine has no emoji font to fall back on; the Windows canvas's own test covers the choice
        if (windows && std::string_view(r.script) == "emoji") continue;
        fs::path a = base / r.script / toPath(r.a), b = base / r.script / toPath(r.b);
        ASSERT_NO_FATAL_FAILURE(shoot(a));
        ASSERT_NO_FATAL_FAILURE(shoot(b));
        auto pa = readPNG(fromPath(a / "shots" / "screen-0.png")), pb = readPNG(fromPath(b / "shots" / "screen-0.png"));
        ASSERT_TRUE(pa && pb) << "the program did not write them";
        ASSERT_EQ(pa->w, pb->w);
        ASSERT_EQ(pa->h, pb->h);
        int differ = 0;
        for (int y = 0; y < pa->h; ++y)
            for (int x = 0; x < pa->w; ++x) {
                ostrin::colour ca = pa->at(x, y), cb = pb->at(x, y);
                differ += std::abs(ca.r - cb.r) + std::abs(ca.g - cb.g) + std::abs(ca.b - cb.b) > 96;
            }
        EXPECT_GT(differ, 100) << "two names of one script draw alike: boxes?";

        if (windows) continue;
        std::string name = std::string(r.script) + ".png";
        if (std::getenv("OSTRIN_WRITE_PICTURES")) {
            fs::create_directories(kept);
            fs::copy_file(a / "shots" / "screen-0.png", kept / name, fs::copy_options::overwrite_existing);
            continue;
        }
        auto want = readPNG(fromPath(kept / name));
        ASSERT_TRUE(want) << "no kept picture " << name;
        likeness l = compare(*pa, *want, 8);
        EXPECT_LE(l.off, 0.002) << "worst block differs by " << l.worst;
    }
    fs::remove_all(base);
}
