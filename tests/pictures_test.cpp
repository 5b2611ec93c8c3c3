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

} // namespace

TEST(Pictures, SixScreensLikeTheLinuxOnes) {
    // always the same folders, so that the paths the screens show are the same as the reference's
    fs::path dir = fs::temp_directory_path() / "ostrin-pictures";
    fs::remove_all(dir);
    fs::create_directories(dir / "tmp");
    std::string d = fromPath(fs::absolute(dir));
    // the program's folders in a fresh place, the pictures among them
    auto run = term::Command{testing_paths::local(LAUNCHER_SHOTS),
                             {"-shots", fromPath(dir / "shots")},
                             {{"HOME", d},
                              {"XDG_CONFIG_HOME", d},
                              {"TMPDIR", fromPath(dir / "tmp")},
                              {"APPDATA", d},
                              {"LOCALAPPDATA", d},
                              {"USERPROFILE", d},
                              {"TMP", fromPath(dir / "tmp")},
                              {"TEMP", fromPath(dir / "tmp")}}}
                   .Run();
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->code, 0) << run->err;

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
    fs::remove_all(dir);
}
