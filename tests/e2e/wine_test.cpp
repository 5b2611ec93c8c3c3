// The Windows program in a real X window under Wine, driven as a player drives it: its window
// appears with its title, a real click on "Choose folder..." opens the shell's folder dialog with
// the title the program gives it, owned by its window (no script host asked), and the close a
// window manager sends ends the program with status 0; and whole builds: the game found through
// the registry value its manifest names or through a Steam library, the sources downloaded from
// the local server and unpacked, the setup (a .cmd) run in the pseudo console to its end, Play
// starting the launcher it wrote, and the desktop shortcut it made; a failing setup's reason on the
// fail screen; a cancel that ends the setup with the helper it started; and the all-games list
// picking a game whose manifest comes from its release list. A screen counts as shown when the
// window's box that the program's own drawing kit would change looks like that drawing block by
// block (tests/likeness.h): Wine's type engine does not kern, so text runs a few pixels longer than
// the kit draws it on Linux. It runs the cross build's programs, so the windows-cross preset is
// built first (./dev test does).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "../child.h"
#include "../httpd.h"
#include "../likeness.h"
#include "../wine_path.h"
#include "../zipper.h"
#include "app.h"
#include "session.h"
#include "tests/test_files.h"
#include "ui/canvas.h"
#include "ui/kit.h"

using namespace ostrin;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_child::child;

namespace {

std::string winPath(const fs::path& p) { return winePath(fs::absolute(p).string()); }

} // namespace

TEST(Wine, ClickReachesTheFolderDialogAndACloseEndsTheProgram) {
    fs::path exe = fs::path(WINDOWS_BUILD) / "src" / "ostrin-launcher.exe";
    fs::path standIn = fs::path(WINDOWS_BUILD) / "tests" / "win_child.exe";
    ASSERT_TRUE(fs::exists(exe) && fs::exists(standIn)) << "build the windows-cross preset first";
    testing_x::session x;
    ASSERT_TRUE(x.ok());

    fs::path work = fs::temp_directory_path() / ("ostrin-wine-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "bin");
    // a script host that records being asked: the dialog must not need one
    fs::copy_file(standIn, work / "bin" / "powershell.exe");
    // A prefix of its own with Wine's X11 driver (the Windows suite's prefix has the null one).
    std::map<std::string, std::optional<std::string>> env{
        {"WINEPREFIX", (work / "prefix").string()},   {"WINEARCH", "win64"},  {"WINEDEBUG", "-all"},
        {"WINEDLLOVERRIDES", "mscoree,mshtml="},      {"DISPLAY", x.display}, {"WINEPATH", winPath(work / "bin")},
        {"STANDIN_LOG", winPath(work / "given.txt")},
    };
    // Boots the prefix and starts its desktop process now, so that nothing later inherits our pipes.
    child boot({"/usr/bin/wine", "rundll32.exe", "user32.dll,GetDesktopWindow"}, env);
    ASSERT_EQ(boot.wait(180s), 0) << "the Wine prefix did not start";

    child program({"/usr/bin/wine", exe.string()}, env, (work / "stderr.txt").string());
    // the title of the compiled-in game
    Window w = 0;
    for (int i = 0; i < 3 && !w; ++i) w = x.find("Brackmoor — ostrin installer dev");
    ASSERT_NE(w, 0u) << "no window with the program's title";

    // "Choose folder..." on the start screen of a game not found yet; the first frame takes a moment
    const std::string title = "The folder Brackmoor: Ashen Edition (patch 1.3) is installed in";
    Window dialog = 0;
    for (int i = 0; i < 20 && !dialog; ++i) {
        x.click(w, 759, 157);
        dialog = x.find(title);
    }
    ASSERT_NE(dialog, 0u) << "the folder dialog did not open";
    EXPECT_FALSE(fs::exists(work / "given.txt")) << "the folder dialog asked PowerShell";
    // owned by the program's window, so it stays in front of it
    EXPECT_EQ(x.transientFor(dialog), w);

    // closed as a window manager closes it: a cancel, after which the program's window is its own again
    x.requestClose(dialog);
    for (int i = 0; i < 50 && x.find(title); ++i) std::this_thread::sleep_for(100ms);
    x.requestClose(w);
    EXPECT_EQ(program.wait(30s), 0) << program.err();

    child stop({"/usr/bin/wineserver", "-k"}, env);
    stop.wait(30s);
    fs::remove_all(work);
}

namespace {

// Waits up to limit for cond; true when it came true.
bool within(std::chrono::seconds limit, const std::function<bool()>& cond) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(100ms))
        if (cond()) return true;
    return cond();
}

constexpr colour band = rgb(0x0B0E14), gameAccent = rgb(0xb8442c);
const std::string releases = "/api/repos/tamberlyx/brackmoor/releases?per_page=5";

// The program of the end-to-end tests (its hosts on the local server, a .cmd setup) in a prefix of
// its own with Wine's X11 driver, the fixture port served as the web host packs it, and a stand-in
// powershell.exe that records being asked (nothing may ask it). Each test puts the game where the
// program should find it.
struct WineBuild : ::testing::Test {
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    testing_x::session x;
    testing_httpd::server srv{47827};
    fs::path work = fs::temp_directory_path() / ("ostrin-wine-build-" + std::to_string(getpid()));
    fs::path game; // the game's folder, once placed
    const char* user = std::getenv("USER");
    // the build goes into the default folder, under the user's profile in the prefix
    fs::path profile = work / "prefix/drive_c/users" / (user ? user : "root");
    fs::path port = profile / "recomp/brackmoor";
    std::map<std::string, std::optional<std::string>> env{
        {"WINEPREFIX", (work / "prefix").string()},   {"WINEARCH", "win64"},  {"WINEDEBUG", "-all"},
        {"WINEDLLOVERRIDES", "mscoree,mshtml="},      {"DISPLAY", x.display}, {"WINEPATH", winPath(work / "bin")},
        {"STANDIN_LOG", winPath(work / "given.txt")},
    };
    std::unique_ptr<child> program;
    Window w = 0;
    App kit; // the program's drawing kit and fonts, to draw what a screen should show

    void SetUp() override {
        fs::path exe = fs::path(WINDOWS_BUILD) / "tests" / "ostrin-launcher-e2e.exe";
        ASSERT_TRUE(fs::exists(exe)) << "build the windows-cross preset first";
        ASSERT_TRUE(x.ok());
        ASSERT_TRUE(srv.ok) << "port 47827 is taken";
        for (int kind = 0; kind < 3; ++kind) {
            auto src = newFontSource(fontData(kind));
            ASSERT_TRUE(src);
            kit.srcs[kind] = *src;
        }
        fs::remove_all(work);
        fs::create_directories(work / "bin");
        fs::create_directories(ARTIFACTS);
        fs::copy_file(fs::path(WINDOWS_BUILD) / "tests" / "win_child.exe", work / "bin" / "powershell.exe");
        serveArchive("c0ffee");
        srv.route(releases, {.body = "[]"});

        child boot({"/usr/bin/wine", "rundll32.exe", "user32.dll,GetDesktopWindow"}, env);
        ASSERT_EQ(boot.wait(180s), 0) << "the Wine prefix did not start";
    }
    void TearDown() override {
        program.reset();
        child stop({"/usr/bin/wineserver", "-k"}, env);
        stop.wait(30s);
        fs::remove_all(work);
    }

    // The fixture port packed as the web host packs a repository at ref, served at its address.
    void serveArchive(const std::string& ref) {
        std::string zip = (work / ("brackmoor-" + ref + ".zip")).string();
        ASSERT_TRUE(testing_zip::write(zip, testing_zip::tree(FIXTURES "/port", "brackmoor-" + ref)));
        srv.route("/tamberlyx/brackmoor/archive/" + ref + ".zip", {.file = zip});
    }
    void placeGame(const fs::path& folder) {
        game = folder;
        fs::create_directories(game);
        std::ofstream(game / "game.dat") << "x";
    }
    bool reg(const std::string& key, const std::string& name, const std::string& value) {
        child c({"/usr/bin/wine", "reg", "add", key, "/v", name, "/d", value, "/f"}, env);
        return c.wait(60s) == 0;
    }
    // The game where the registry value its manifest names says.
    void gameInRegistry() {
        placeGame(work / "game");
        ASSERT_TRUE(reg("HKCU\\Software\\Tamberlyx\\Brackmoor", "path", winPath(game)));
    }

    void start(const std::vector<std::string>& args = {},
               const std::string& title = "Brackmoor — ostrin installer v1.0.0") {
        std::vector<std::string> argv{"/usr/bin/wine",
                                      (fs::path(WINDOWS_BUILD) / "tests" / "ostrin-launcher-e2e.exe").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        program = std::make_unique<child>(argv, env, (work / "stderr.txt").string());
        for (int i = 0; i < 3 && !w; ++i) w = x.find(title);
        ASSERT_NE(w, 0u) << "no window titled " << title;
    }
    // "Build my recomp", until the download has begun.
    void build() {
        auto asked = [&] {
            return std::ranges::any_of(srv.asked(), [](const std::string& p) { return p.contains("/archive/"); });
        };
        ASSERT_TRUE(within(20s, [&] {
            x.click(w, 749, 505);
            return within(2s, asked);
        })) << "the build did not start";
    }
    // As a player closes the window: again when a build was still ending (the question it asks).
    void close() {
        x.requestClose(w);
        if (!program->endsWithin(5s)) x.requestClose(w);
        EXPECT_EQ(program->wait(30s), 0) << program->err();
    }

    // Whether, within limit, the window's box that draw changes on a plain background of colour
    // under looks like that drawing; when it does not, the window's picture and the drawing are
    // kept under ARTIFACTS.
    bool shows(const std::string& what, const std::function<void(App&, canvas&)>& draw, colour under = bg,
               std::chrono::seconds limit = 30s) {
        canvas ref(LW, LH);
        ref.fill(0, 0, LW, LH, under);
        draw(kit, ref);
        auto drawnAt = [&](int px, int py) {
            std::uint32_t v = reinterpret_cast<const std::uint32_t*>(ref.pixels() + std::size_t(py) * ref.stride())[px];
            return rgb(v & 0xffffff);
        };
        int x0 = LW, y0 = LH, x1 = 0, y1 = 0;
        for (int py = 0; py < LH; ++py)
            for (int px = 0; px < LW; ++px)
                if (drawnAt(px, py) != under)
                    x0 = std::min(x0, px), y0 = std::min(y0, py), x1 = std::max(x1, px + 1), y1 = std::max(y1, py + 1);
        if (x0 >= x1) {
            ADD_FAILURE() << what << " draws nothing";
            return false;
        }
        testing_likeness::likeness l;
        bool alike = within(limit, [&] {
            testing_x::picture p = x.grab(w);
            if (p.px.empty()) return false;
            l = testing_likeness::compare(
                x0, y0, x1 - x0, y1 - y0, [&](int px, int py) { return rgb(p.at(px, py)); }, drawnAt, 4, 40);
            // Measured: of the 4-pixel blocks that hold ink, under 2 % differ by more than 40 when the
            // right text is shown, and 15 % or more for another wording in its place. A glyph or
            // two apart (one digit of a version) stays below the bar: the exact text is the
            // Linux end-to-end tests' to check, pixel for pixel.
            return l.offInk <= 0.05;
        });
        if (!alike) {
            std::string slug =
                std::string(ARTIFACTS) + "/wine-" + test + "-" + std::to_string(y0) + "-" + std::to_string(x0);
            x.photograph(w, slug + ".png");
            ref.writePNG(slug + "-expected.png");
            ADD_FAILURE() << what << ": not shown within " << limit.count() << " s (" << int(l.offInk * 100)
                          << " % of its inked blocks differ, the worst by " << l.worst << "); the window: " << slug
                          << ".png, the drawing: " << slug << "-expected.png";
        }
        return alike;
    }
    // The start screen's word on where the game was found, in the game's accent.
    bool showsFound(const std::string& how) {
        kit.accent = gameAccent;
        return shows(
            "the game found: " + how,
            [how](App& a, canvas& dst) {
                a.dot(dst, 62, 167, good);
                a.text(dst, how, 76, 156, 17, bold, ink);
            },
            panel);
    }
    // Whether the setup wrote the launcher within a minute.
    bool launcherWritten() {
        return within(60s, [&] { return fs::exists(port / "Brackmoor (recomp).cmd"); });
    }
    bool showsText(const std::string& s, double px, double py, double size, int kind, colour c) {
        return shows("the text \"" + s + "\"", [=](App& a, canvas& dst) { a.text(dst, s, px, py, size, kind, c); });
    }

    // The processes of this prefix whose command line holds what.
    std::vector<pid_t> running(const std::string& what) {
        std::vector<pid_t> found;
        std::string prefix = "WINEPREFIX=" + (work / "prefix").string();
        for (const auto& e : fs::directory_iterator("/proc")) {
            std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string cmd = testing_files::readFile((e.path() / "cmdline").string());
            std::string vars = testing_files::readFile((e.path() / "environ").string());
            if (cmd.find(what) != std::string::npos && vars.find(prefix + '\0') != std::string::npos)
                found.push_back(std::stoi(name));
        }
        return found;
    }
};

} // namespace

TEST_F(WineBuild, BuildThenPlay) {
    gameInRegistry();
    srv.route(releases, {.body = R"([{"tag_name": "v1.1.0", "draft": false,
        "html_url": "http://127.0.0.1:47827/tamberlyx/brackmoor/releases/tag/v1.1.0"}])"});
    start();
    kit.accent = gameAccent;
    // the release check at start-up found a newer release
    std::string label = "v1.1.0 is out: download";
    double lw = kit.width(label, 15, regular);
    EXPECT_TRUE(shows(
        "the update notice",
        [&](App& a, canvas& dst) { a.button(dst, 864 - (lw + 32), 50, lw + 32, 30, label, false, true, {}); }, band));
    EXPECT_TRUE(showsFound("Found on this computer"));
    build();
    ASSERT_TRUE(launcherWritten()) << "the setup did not write its launcher";
    EXPECT_TRUE(showsText("Ready to play", 36, 120, 24, bold, ink));

    // the done screen's first Play button starts it
    ASSERT_TRUE(within(30s, [&] {
        x.click(w, 246, 225);
        return within(2s, [&] { return !testing_files::readFile((port / "played").string()).empty(); });
    })) << "Play did not start the launcher";
    // what it was started with, as cmd writes it: the line and a space before the line end
    EXPECT_EQ(testing_files::readFile((port / "played").string()).substr(0, 1), "1");

    // "Add shortcuts to the desktop" puts a shortcut to the launcher on the prefix's desktop, made
    // in the program itself: PowerShell (the stand-in) is never asked
    fs::path shortcut = profile / "Desktop" / "Brackmoor (recomp).lnk";
    ASSERT_TRUE(within(30s, [&] {
        x.click(w, 739, 217);
        return within(5s, [&] { return fs::exists(shortcut); });
    })) << "no shortcut on the desktop";
    EXPECT_FALSE(fs::exists(work / "given.txt")) << "the shortcuts asked PowerShell";
    fs::remove(shortcut); // the prefix's desktop may be the machine's own, through a link
    close();
}

// The game in a second Steam library, which only the first one's library list names: Steam keeps
// its own folder in the registry with forward slashes, and the list's paths with doubled
// backslashes.
TEST_F(WineBuild, GameFoundThroughASteamLibrary) {
    fs::path steam = work / "steam", library = work / "library";
    placeGame(library / "steamapps/common/Brackmoor");
    fs::create_directories(steam / "steamapps");
    auto doubled = [](std::string p) {
        for (std::size_t i = 0; (i = p.find('\\', i)) != std::string::npos; i += 2) p.insert(i, 1, '\\');
        return p;
    };
    std::ofstream(steam / "steamapps/libraryfolders.vdf")
        << "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" << doubled(winPath(steam))
        << "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" << doubled(winPath(library)) << "\"\n\t}\n}\n";
    std::string forward = winPath(steam);
    std::ranges::replace(forward, '\\', '/');
    ASSERT_TRUE(reg("HKCU\\Software\\Valve\\Steam", "SteamPath", forward));

    start();
    EXPECT_TRUE(showsFound("Found in your Steam library"));
    build();
    ASSERT_TRUE(launcherWritten()) << "the setup did not write its launcher";
    close();
}

// The setup stops with its own reason, which the fail screen shows under its heading.
TEST_F(WineBuild, FailingSetupShowsItsReason) {
    gameInRegistry();
    std::ofstream(game / "fail") << "x";
    start();
    build();
    EXPECT_TRUE(showsText("The build stopped", 36, 120, 24, bold, bad));
    EXPECT_TRUE(showsText("The tools did not install.", 36, 160, 16, regular, ink));
    close();
}

// Cancel ends the setup and the helper it started, the whole tree.
TEST_F(WineBuild, CancelEndsTheSetupTree) {
    gameInRegistry();
    std::ofstream(game / "wait") << "x";
    start();
    build();
    ASSERT_TRUE(within(60s, [&] { return !running("setup.cmd").empty() && !running("set /p").empty(); }))
        << "the setup and its helper did not start";
    // its step line came through the pseudo console
    EXPECT_TRUE(showsText("Step 1 of 2:  Checking the game", 36, 162, 16, regular, ink));
    ASSERT_TRUE(within(30s, [&] {
        x.click(w, 784, 538);
        return within(3s, [&] { return running("set /p").empty() && running("setup.cmd").empty(); });
    })) << "the setup's tree outlived the cancel";
    close();
}

// All-games mode: the list, the wheel to its end, the last game picked, its manifest read from its
// newest release on the local server, and a build of that release.
TEST_F(WineBuild, AllGamesPickFromTheReleaseList) {
    gameInRegistry();
    srv.route(releases,
              {.body = R"([{"tag_name": "v2.0.0", "draft": false, "html_url": "http://127.0.0.1:47827/r"}])"});
    srv.route("/raw/tamberlyx/brackmoor/v2.0.0/launcher/launcher.json",
              {.body = testing_files::readFile(FIXTURES "/e2e/launcher_windows.json")});
    serveArchive("v2.0.0");
    start({"-all"}, "Ostrin launcher v1.0.0");

    // the n-th game shown, scrolled by s
    auto gameAt = [&](const std::string& title, int n, double s) {
        double bx = 36 + 280.0 * (n % 3), by = 158 + 38.0 * (n / 3) - s;
        return shows(title + " in the list", [=](App& a, canvas& dst) {
            a.button(dst, bx, by, 268, 32, a.fit(title, 15, regular, 228), false, true, {});
        });
    };
    EXPECT_TRUE(gameAt("Ashfall Keep", 0, 0));
    ASSERT_TRUE(x.wheel(w, 450, 350, true, 3)); // three notches; the list stops at its end
    ASSERT_TRUE(gameAt("Brackmoor", 34, 68));

    x.click(w, 450, 524); // Brackmoor, the last game
    ASSERT_TRUE(within(30s, [&] { return x.title(w) == "Brackmoor — ostrin launcher v1.0.0"; }))
        << "the game was not picked";
    EXPECT_TRUE(showsFound("Found on this computer"));
    build();
    ASSERT_TRUE(launcherWritten()) << "the setup did not write its launcher";
    fs::path state = profile / "AppData/Roaming/ostrin-launcher/brackmoor.json";
    EXPECT_TRUE(within(10s, [&] {
        return testing_files::readFile(state.string()).find("\"built\": \"v2.0.0\"") != std::string::npos;
    })) << testing_files::readFile(state.string());
    close();
}
