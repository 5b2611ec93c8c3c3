// The Windows program in a real X window under Wine, driven as a player drives it: its window
// appears with its title, a real click on "Choose folder..." reaches the folder dialog (a stand-in
// powershell.exe that records what it was asked), and the close a window manager sends ends the
// program with status 0; and a whole build: the game found through the registry value its
// manifest names, the sources downloaded from the local server and unpacked, the setup (a .cmd)
// run in the pseudo console to its end, Play starting the launcher it wrote, and the desktop
// shortcut asked for it; and a cancel that ends the setup with the helper it started. It runs the
// cross build's programs, so the windows-cross preset is built first (./dev test does).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "../child.h"
#include "../httpd.h"
#include "../wine_path.h"
#include "../zipper.h"
#include "session.h"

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

namespace {

// Waits up to limit for cond; true when it came true.
bool within(std::chrono::seconds limit, const std::function<bool()>& cond) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(100ms))
        if (cond()) return true;
    return cond();
}

// The program of the end-to-end tests (its hosts on the local server, a .cmd setup) in a prefix of
// its own with Wine's X11 driver, the game where a registry value says, the fixture port served as
// the web host packs it, and stand-ins for the PowerShell scripts.
struct WineBuild : ::testing::Test {
    testing_x::session x;
    testing_httpd::server srv{47827};
    fs::path work = fs::temp_directory_path() / ("ostrin-wine-build-" + std::to_string(getpid()));
    const char* user = std::getenv("USER");
    // the build goes into the default folder, under the user's profile in the prefix
    fs::path port = work / "prefix/drive_c/users" / (user ? user : "root") / "recomp/brackmoor";
    std::map<std::string, std::optional<std::string>> env{
        {"WINEPREFIX", (work / "prefix").string()},   {"WINEARCH", "win64"},  {"WINEDEBUG", "-all"},
        {"WINEDLLOVERRIDES", "mscoree,mshtml="},      {"DISPLAY", x.display}, {"WINEPATH", winPath(work / "bin")},
        {"STANDIN_LOG", winPath(work / "given.txt")}, {"STANDIN_OUT", ""},    {"STANDIN_CODE", "0"},
    };
    std::unique_ptr<child> program;
    Window w = 0;

    void SetUp() override {
        fs::path exe = fs::path(WINDOWS_BUILD) / "tests" / "ostrin-launcher-e2e.exe";
        ASSERT_TRUE(fs::exists(exe)) << "build the windows-cross preset first";
        ASSERT_TRUE(x.ok());
        ASSERT_TRUE(srv.ok) << "port 47827 is taken";
        fs::remove_all(work);
        fs::create_directories(work / "game");
        fs::create_directories(work / "bin");
        std::ofstream(work / "game" / "game.dat") << "x";
        fs::copy_file(fs::path(WINDOWS_BUILD) / "tests" / "win_child.exe", work / "bin" / "powershell.exe");
        std::string zip = (work / "brackmoor.zip").string();
        ASSERT_TRUE(testing_zip::write(zip, testing_zip::tree(FIXTURES "/port", "brackmoor-c0ffee")));
        srv.route("/tamberlyx/brackmoor/archive/c0ffee.zip", {.file = zip});
        srv.route("/api/repos/tamberlyx/brackmoor/releases?per_page=5", {.body = "[]"});

        child boot({"/usr/bin/wine", "rundll32.exe", "user32.dll,GetDesktopWindow"}, env);
        ASSERT_EQ(boot.wait(180s), 0) << "the Wine prefix did not start";
        child reg({"/usr/bin/wine", "reg", "add", "HKCU\\Software\\Tamberlyx\\Brackmoor", "/v", "path", "/d",
                   winPath(work / "game"), "/f"},
                  env);
        ASSERT_EQ(reg.wait(60s), 0);
    }
    void TearDown() override {
        program.reset();
        child stop({"/usr/bin/wineserver", "-k"}, env);
        stop.wait(30s);
        fs::remove_all(work);
    }

    void start() {
        program = std::make_unique<child>(
            std::vector<std::string>{"/usr/bin/wine",
                                     (fs::path(WINDOWS_BUILD) / "tests" / "ostrin-launcher-e2e.exe").string()},
            env, (work / "stderr.txt").string());
        for (int i = 0; i < 3 && !w; ++i) w = x.find("Brackmoor — ostrin installer v1.0.0");
        ASSERT_NE(w, 0u) << "no window with the program's title";
    }
    // "Build my recomp", until the download has begun.
    void build() {
        ASSERT_TRUE(within(20s, [&] {
            x.click(w, 749, 505);
            return within(2s, [&] { return srv.asked().size() > 1; });
        })) << "the build did not start";
    }
    void close() {
        x.requestClose(w);
        EXPECT_EQ(program->wait(30s), 0) << program->err();
    }

    // The processes of this prefix whose command line holds what.
    std::vector<pid_t> running(const std::string& what) {
        std::vector<pid_t> found;
        std::string prefix = "WINEPREFIX=" + (work / "prefix").string();
        for (const auto& e : fs::directory_iterator("/proc")) {
            std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string cmd = testing_child::readFile((e.path() / "cmdline").string());
            std::string vars = testing_child::readFile((e.path() / "environ").string());
            if (cmd.find(what) != std::string::npos && vars.find(prefix + '\0') != std::string::npos)
                found.push_back(std::stoi(name));
        }
        return found;
    }
};

} // namespace

TEST_F(WineBuild, BuildThenPlay) {
    start();
    build();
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
    close();
}

// Cancel ends the setup and the helper it started, the whole tree.
TEST_F(WineBuild, CancelEndsTheSetupTree) {
    std::ofstream(work / "game" / "wait") << "x";
    start();
    build();
    ASSERT_TRUE(within(60s, [&] { return !running("setup.cmd").empty() && !running("set /p").empty(); }))
        << "the setup and its helper did not start";
    ASSERT_TRUE(within(30s, [&] {
        x.click(w, 784, 538);
        return within(3s, [&] { return running("set /p").empty() && running("setup.cmd").empty(); });
    })) << "the setup's tree outlived the cancel";
    close();
}
