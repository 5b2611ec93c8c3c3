// The Windows program in a real X window under Wine, driven as a player drives it: its window
// appears with its title, a real click on "Choose folder..." reaches the folder dialog (a stand-in
// powershell.exe that records what it was asked), and the close a window manager sends ends the
// program with status 0; and a whole build: the game found through the registry value its
// manifest names, the sources downloaded from the local server and unpacked, the setup (a .cmd)
// run in the pseudo console to its end, Play starting the launcher it wrote, and the desktop
// shortcut asked for it. It runs the cross build's programs, so the windows-cross preset is built
// first (./dev test does).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "../child.h"
#include "../httpd.h"
#include "../zipper.h"
#include "session.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_child::child;

namespace {

// How Wine spells a path of the host: its root is drive Z:.
std::string winPath(const fs::path& p) {
    std::string s = fs::absolute(p).string();
    for (char& c : s)
        if (c == '/') c = '\\';
    return "Z:" + s;
}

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
    fs::copy_file(standIn, work / "bin" / "powershell.exe");
    // A prefix of its own with Wine's X11 driver (the Windows suite's prefix has the null one).
    std::map<std::string, std::optional<std::string>> env{
        {"WINEPREFIX", (work / "prefix").string()},
        {"WINEARCH", "win64"},
        {"WINEDEBUG", "-all"},
        {"WINEDLLOVERRIDES", "mscoree,mshtml="},
        {"DISPLAY", x.display},
        {"WINEPATH", winPath(work / "bin")},
        {"STANDIN_LOG", winPath(work / "given.txt")},
        {"STANDIN_OUT", ""},
        {"STANDIN_CODE", "1"}, // the dialog was cancelled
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
    bool asked = false;
    for (int i = 0; i < 20 && !asked; ++i) {
        x.click(w, 759, 157);
        for (int j = 0; j < 20 && !asked; ++j, std::this_thread::sleep_for(100ms))
            asked = fs::exists(work / "given.txt");
    }
    ASSERT_TRUE(asked) << "the folder dialog was not asked for";
    EXPECT_EQ(testing_child::readFile((work / "given.txt").string()),
              "PICK_TITLE=The folder Brackmoor: Ashen Edition (patch 1.3) is installed in\nTARGETS=(unset)\n");

    x.requestClose(w);
    EXPECT_EQ(program.wait(30s), 0) << program.err();

    child stop({"/usr/bin/wineserver", "-k"}, env);
    stop.wait(30s);
    fs::remove_all(work);
}

TEST(Wine, BuildThenPlay) {
    fs::path exe = fs::path(WINDOWS_BUILD) / "tests" / "ostrin-launcher-e2e.exe";
    ASSERT_TRUE(fs::exists(exe)) << "build the windows-cross preset first";
    testing_x::session x;
    ASSERT_TRUE(x.ok());
    testing_httpd::server srv{47827};
    ASSERT_TRUE(srv.ok) << "port 47827 is taken";

    fs::path work = fs::temp_directory_path() / ("ostrin-wine-build-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "game");
    std::ofstream(work / "game" / "game.dat") << "x";
    std::string zip = (work / "brackmoor.zip").string();
    ASSERT_TRUE(testing_zip::write(zip, testing_zip::tree(FIXTURES "/port", "brackmoor-c0ffee")));
    srv.route("/tamberlyx/brackmoor/archive/c0ffee.zip", {.file = zip});
    srv.route("/api/repos/tamberlyx/brackmoor/releases?per_page=5", {.body = "[]"});

    std::map<std::string, std::optional<std::string>> env{
        {"WINEPREFIX", (work / "prefix").string()},
        {"WINEARCH", "win64"},
        {"WINEDEBUG", "-all"},
        {"WINEDLLOVERRIDES", "mscoree,mshtml="},
        {"DISPLAY", x.display},
        // the shortcut maker: a stand-in that records what it was asked
        {"WINEPATH", winPath(work / "bin")},
        {"STANDIN_LOG", winPath(work / "given.txt")},
        {"STANDIN_OUT", ""},
        {"STANDIN_CODE", "0"},
    };
    fs::create_directories(work / "bin");
    fs::copy_file(fs::path(WINDOWS_BUILD) / "tests" / "win_child.exe", work / "bin" / "powershell.exe");
    child boot({"/usr/bin/wine", "rundll32.exe", "user32.dll,GetDesktopWindow"}, env);
    ASSERT_EQ(boot.wait(180s), 0) << "the Wine prefix did not start";
    // where the manifest's registry value says the game is
    child reg({"/usr/bin/wine", "reg", "add", "HKCU\\Software\\Tamberlyx\\Brackmoor", "/v", "path", "/d",
               winPath(work / "game"), "/f"},
              env);
    ASSERT_EQ(reg.wait(60s), 0);

    child program({"/usr/bin/wine", exe.string()}, env, (work / "stderr.txt").string());
    Window w = 0;
    for (int i = 0; i < 3 && !w; ++i) w = x.find("Brackmoor — ostrin installer v1.0.0");
    ASSERT_NE(w, 0u) << "no window with the program's title";

    // the build goes into the default folder, under the user's profile in the prefix
    const char* user = std::getenv("USER");
    fs::path port = work / "prefix/drive_c/users" / (user ? user : "root") / "recomp/brackmoor";
    auto within = [](std::chrono::seconds limit, const std::function<bool()>& cond) {
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(100ms))
            if (cond()) return true;
        return cond();
    };
    // "Build my recomp", until the download has begun
    ASSERT_TRUE(within(20s, [&] {
        x.click(w, 749, 505);
        return within(2s, [&] { return srv.asked().size() > 1; });
    })) << "the build did not start";
    ASSERT_TRUE(within(60s, [&] { return fs::exists(port / "Brackmoor (recomp).cmd"); }))
        << "the setup did not write its launcher";

    // the done screen's first Play button starts it
    ASSERT_TRUE(within(30s, [&] {
        x.click(w, 246, 225);
        return within(2s, [&] { return !testing_child::readFile((port / "played").string()).empty(); });
    })) << "Play did not start the launcher";
    // what it was started with, as cmd writes it: the line and a space before the line end
    EXPECT_EQ(testing_child::readFile((port / "played").string()).substr(0, 1), "1");

    // "Add shortcuts to the desktop" hands the launcher to the shortcut maker (the stand-in)
    ASSERT_TRUE(within(30s, [&] {
        x.click(w, 739, 217);
        return within(2s, [&] { return fs::exists(work / "given.txt"); });
    })) << "the shortcut maker was not asked";
    EXPECT_EQ(testing_child::readFile((work / "given.txt").string()),
              "PICK_TITLE=(unset)\nTARGETS=C:\\users\\" + std::string(user ? user : "root") +
                  "\\recomp\\brackmoor\\Brackmoor (recomp).cmd\n");

    x.requestClose(w);
    EXPECT_EQ(program.wait(30s), 0) << program.err();
    child stop({"/usr/bin/wineserver", "-k"}, env);
    stop.wait(30s);
    fs::remove_all(work);
}
