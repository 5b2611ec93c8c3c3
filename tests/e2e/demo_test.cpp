// The demo as CI runs it: demo/run.sh with the demo build, under a private Xvfb and no desktop, its
// setup sped up, clicked through from the game found to Play as a player would, then closed. A
// screen counts as shown when the window's pixels equal what the program's own drawing kit draws
// for the expected text and buttons; a step that does not show in time leaves the window's picture
// under demo-artifacts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "app.h"
#include "child.h"
#include "e2e/screen_test.h"
#include "e2e/session.h"
#include "scratch.h"
#include "tests/test_files.h"
#include "ui/canvas.h"
#include "ui/kit.h"

using namespace ostrin;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_child::child;
using testing_files::readFile;
using testing_screen::sight;
using testing_screen::windowTest;

namespace {

constexpr colour band = rgb(0x0B0E14);

// Whether something listens on the demo's port.
bool serving() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(47840);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return up;
}

struct Demo : windowTest {
    fs::path dir = testDir("demo");
    std::unique_ptr<child> run;

    void SetUp() override {
        ASSERT_TRUE(x.ok()) << "Xvfb did not start";
        ASSERT_FALSE(serving()) << "port 47840 is taken";
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::create_directories(ARTIFACTS);
        ASSERT_TRUE(loadFonts());
        patience = std::chrono::seconds(20);
    }
    std::string errors() const override { return run ? run->err() : ""; }
    void TearDown() override {
        run.reset(); // kills the script's whole process group when it is still running
        fs::remove_all(dir);
    }

    // Starts the demo as `./dev demo` does after its build, its temporary folder inside dir and its
    // setup five times as fast, and finds the program's window by its title.
    bool start(std::vector<std::string> args, const std::string& title) {
        args.insert(args.begin(), {DEMO_RUN, LAUNCHER});
        run = std::make_unique<child>(args,
                                      std::map<std::string, std::optional<std::string>>{
                                          {"DISPLAY", x.display},
                                          {"TMPDIR", dir.string()},
                                          {"DEMO_SPEED", "5"},
                                          {"WAYLAND_DISPLAY", std::nullopt},
                                          {"XAUTHORITY", std::nullopt},
                                      },
                                      (dir / "stderr").string());
        win = x.find(title);
        if (!win) ADD_FAILURE() << "no window titled \"" << title << "\"; the demo's errors: " << run->err();
        return win && x.park(win);
    }
    // The demo's temporary folder: the one folder it made in dir.
    fs::path demoDir() {
        for (auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().starts_with("ostrin-demo.")) return e.path();
        return {};
    }

    // From the start screen of a game found in the demo's Steam library: build, watch the work screen,
    // reach the done screen, press Play and see the demo launcher's line, ask for the shortcuts; then
    // close the window and see the demo end clean.
    void buildPlayAndClose(const std::string& title, const std::string& name, colour accent, std::vector<sight> start) {
        kit.accent = accent;
        start.push_back(drawn(
            "the game found through Steam",
            [](App& a, canvas& dst) {
                a.dot(dst, 62, 167, good);
                a.text(dst, "Found in your Steam library", 76, 156, 17, bold, ink);
            },
            panel));
        start.push_back(button("Build my recomp", 634, 478, 230, 54, true));
        ASSERT_TRUE(waitFor("the start screen", start));

        ASSERT_TRUE(x.click(win, 749, 505)); // Build my recomp
        ASSERT_TRUE(waitFor("the work screen", {button("Cancel", 704, 518, 160, 40, false)}));
        ASSERT_TRUE(waitFor("the done screen", {text("Ready to play", 36, 120, 24, bold, ink),
                                                button("Play " + title, 36, 196, 420, 58, true)}));

        fs::path demo = demoDir(), played = demo / "home/recomp" / name / "played.txt";
        ASSERT_FALSE(demo.empty());
        ASSERT_TRUE(x.click(win, 246, 225)); // Play
        ASSERT_TRUE(waitUntil("the demo launcher's line", [&] { return readFile(played.string()).ends_with('\n'); }));
        EXPECT_TRUE(std::regex_match(readFile(played.string()),
                                     std::regex("[0-9:]+ " + title + R"( started \(OSTRIN_LAUNCHER=1\)\n)")))
            << readFile(played.string());

        // the shortcuts land in the demo's temporary home
        ASSERT_TRUE(x.click(win, 739, 217)); // Add shortcuts to the desktop
        fs::path entry = demo / "home/.local/share/applications" / (name + "-" + name + ".desktop");
        EXPECT_TRUE(waitUntil("the desktop entry", [&] {
            return readFile(entry.string())
                       .find("\nExec=/bin/sh \"" + (demo / "home/recomp" / name).string() + "/" + title + ".sh\"\n") !=
                   std::string::npos;
        })) << readFile(entry.string());

        x.requestClose(win);
        if (!run->endsWithin(3s)) x.requestClose(win); // a build still ending asks first
        EXPECT_EQ(run->wait(20s), 0) << run->err();
        EXPECT_FALSE(fs::exists(demo)) << "the demo's folders are left";
        EXPECT_FALSE(serving()) << "the demo's server still runs";
    }
};

} // namespace

// ./dev demo: the compiled-in demo game, with the update notice of the newer release in the demo's
// release list.
TEST_F(Demo, OneGameFromSteamLibraryToPlay) {
    ASSERT_TRUE(start({}, "Demo game — ostrin installer v1.0.0"));
    std::string label = "v1.1.0 is out: download";
    double lw = kit.width(label, 15, regular);
    buildPlayAndClose("Demo game", "demo-game", rgb(0x2f8f83),
                      {button(label, 864 - (lw + 32), 50, lw + 32, 30, false, band)});
}

// ./dev demo -all: the demo catalogue, a game picked from it, whose manifest and sources come from
// its newest release on the demo's server.
TEST_F(Demo, AllGamesPickToPlay) {
    ASSERT_TRUE(start({"-all"}, "Ostrin launcher v1.0.0"));
    kit.accent = defaultAccent;
    auto game = [&](const std::string& title, int n) {
        return button(title, 36 + 280.0 * (n % 3), 158 + 38.0 * (n / 3), 268, 32, false);
    };
    ASSERT_TRUE(waitFor("the list", {game("Demo game", 0), game("Demo racer", 1), game("Demo puzzle", 3)}));
    ASSERT_TRUE(x.click(win, 450, 174)); // Demo racer
    buildPlayAndClose("Demo racer", "demo-racer", rgb(0x3b6fd1), {button("All games", 734, 50, 130, 30, false, band)});
}
