// The whole program as a player uses it: a test build (fixture manifest and catalogue, hosts on the
// local server) in its own Xvfb, clicked with xdotool. A screen counts as shown when the window's
// pixels equal what the program's own drawing kit draws for the expected text and buttons; a step
// that does not show in time fails loudly and leaves the window's picture under e2e-artifacts.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "../child.h"
#include "../desktop_entry.h"
#include "../httpd.h"
#include "../scratch.h"
#include "../zipper.h"
#include "app.h"
#include "build.h"
#include "screen_test.h"
#include "session.h"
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
using testing_screen::word;
using testing_x::picture;

namespace {

constexpr colour band = rgb(0x0B0E14), logPanel = rgb(0x0A0C11), gameAccent = rgb(0xb8442c);
const std::string releases = "/api/repos/tamberlyx/brackmoor/releases?per_page=5";

// One process as /proc tells it; the start time tells a reused pid apart.
struct proc {
    pid_t pid = 0;
    unsigned long long start = 0;
};

// (process, parent) of every process there is.
std::vector<std::pair<proc, pid_t>> processes() {
    std::vector<std::pair<proc, pid_t>> all;
    for (auto& e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = readFile("/proc/" + name + "/stat");
        std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // after the name: state, parent, … and the start time as the 20th field
        std::istringstream rest(stat.substr(close + 2));
        std::vector<std::string> f(std::istream_iterator<std::string>(rest), {});
        if (f.size() < 20 || f[0] == "Z") continue;
        all.push_back({{std::stoi(name), std::stoull(f[19])}, std::stoi(f[1])});
    }
    return all;
}

// Every living process below root.
std::vector<proc> descendants(pid_t root) {
    auto all = processes();
    std::vector<proc> out;
    std::vector<pid_t> parents{root};
    for (std::size_t i = 0; i < parents.size(); ++i)
        for (auto& [p, parent] : all)
            if (parent == parents[i]) out.push_back(p), parents.push_back(p.pid);
    return out;
}

// The arguments a process was started with, joined by spaces.
std::string commandLine(pid_t pid) {
    std::string s = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    if (s.ends_with('\0')) s.pop_back();
    std::ranges::replace(s, '\0', ' ');
    return s;
}

bool alive(const proc& p) {
    for (auto& [q, parent] : processes())
        if (q.pid == p.pid && q.start == p.start) return true;
    return false;
}

struct E2E : windowTest {
    fs::path dir = testDir("e2e");
    fs::path home = dir / "home", cfg = dir / "cfg";
    fs::path game = home / ".local/share/Steam/steamapps/common/Brackmoor"; // where the fake Steam keeps it
    fs::path port = home / "recomp/brackmoor";                              // the default build folder
    testing_httpd::server srv{47821};
    std::unique_ptr<child> app;
    std::map<std::string, std::optional<std::string>> moreEnv; // for the program, beside start()'s
    std::vector<proc> processed; // every setup process seen, killed at the end should one outlive its test

    void SetUp() override {
        ASSERT_TRUE(srv.ok) << "port 47821 is taken";
        ASSERT_TRUE(x.ok()) << "Xvfb did not start";
        fs::remove_all(dir);
        fs::create_directories(game);
        fs::create_directories(cfg);
        fs::create_directories(dir / "tmp");
        fs::create_directories(ARTIFACTS);
        std::ofstream(game / "game.dat") << "x";
        ASSERT_TRUE(loadFonts());
        serveArchive("c0ffee");
        srv.route(releases, {.body = R"([{"tag_name": "v1.1.0", "draft": false,
            "html_url": "http://127.0.0.1:47821/tamberlyx/brackmoor/releases/tag/v1.1.0"}])"});
    }
    std::string errors() const override { return app ? app->err() : ""; }
    void TearDown() override {
        if (app) {
            for (const proc& p : descendants(app->pid)) kill(p.pid, SIGKILL);
            app.reset();
        }
        for (const proc& p : processed)
            if (alive(p)) kill(p.pid, SIGKILL);
        fs::remove_all(dir);
    }

    // The fixture port packed as the web host packs a repository at ref, served at its address.
    void serveArchive(const std::string& ref) {
        std::string zip = (dir / ("brackmoor-" + ref + ".zip")).string();
        ASSERT_TRUE(testing_zip::write(zip, testing_zip::tree(FIXTURES "/port", "brackmoor-" + ref)));
        srv.route("/tamberlyx/brackmoor/archive/" + ref + ".zip", {.file = zip});
    }
    void outcome(const std::string& o) { std::ofstream(game / "outcome") << o; }

    // Starts the program and finds its window by the title it should have.
    bool start(std::vector<std::string> args, const std::string& title) {
        args.insert(args.begin(), LAUNCHER);
        std::map<std::string, std::optional<std::string>> env{
            {"DISPLAY", x.display},
            {"HOME", home.string()},
            {"XDG_CONFIG_HOME", cfg.string()},
            {"TMPDIR", (dir / "tmp").string()},
            {"XDG_DATA_HOME", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"SDL_VIDEODRIVER", std::nullopt},
            {"OSTRIN_LAUNCHER", std::nullopt},
        };
        for (auto& [k, v] : moreEnv) env[k] = v;
        app = std::make_unique<child>(args, env, (dir / "stderr").string());
        win = x.find(title);
        if (!win) {
            ADD_FAILURE() << "no window titled \"" << title << "\"; the program's errors: " << app->err();
            return false;
        }
        return x.park(win); // the pointer starts in the middle of the screen, over some button
    }
    bool click(int px, int py) { return x.click(win, px, py); }
    // Closes the window as a player does: once, and again when a build was still ending (a close
    // during a build asks first, and a second close answers).
    void closeWindow() {
        x.requestClose(win);
        if (!app->endsWithin(3s)) x.requestClose(win);
    }
    bool keys(std::vector<std::string> names) { return x.keys(win, std::move(names)); }

    // ---- looking at the window ----

    sight message(const std::string& m) {
        return drawn("the message " + m,
                     [m](App& a, canvas& dst) { a.text(dst, a.fit(m, 14, regular, 828), 36, 548, 14, regular, warn); });
    }
    static sight pixel(std::string what, int px, int py, std::function<bool(std::uint32_t)> test) {
        return {std::move(what), [=](const picture& p) { return test(p.at(px, py)); }};
    }
    static sight pixelIs(std::string what, int px, int py, colour c) {
        return pixel(std::move(what), px, py, [w = word(c)](std::uint32_t v) { return v == w; });
    }
    static sight anyOf(std::string what, std::vector<sight> options) {
        return {std::move(what), [=](const picture& p) {
                    return std::ranges::any_of(options, [&](const sight& s) { return s.seen(p); });
                }};
    }
    // A line of output in a log panel: one of rows rows from y top, 16.5 apart.
    sight outputLine(const std::string& line, double top, int rows) {
        std::vector<sight> at;
        for (int i = 0; i < rows; ++i)
            at.push_back(drawn(
                line,
                [=](App& a, canvas& dst) {
                    a.text(dst, a.fit(line, 12, mono, 796), 52, top + 16.5 * i, 12, mono, dim);
                },
                logPanel));
        return anyOf("the output line \"" + line + "\"", at);
    }

    // ---- the screens ----

    std::vector<sight> startScreen() {
        kit.accent = gameAccent;
        return {
            drawn(
                "the game found through Steam",
                [](App& a, canvas& dst) {
                    a.dot(dst, 62, 167, good);
                    a.text(dst, "Found in your Steam library", 76, 156, 17, bold, ink);
                },
                panel),
            drawn(
                "the game's folder",
                [g = game.string()](App& a, canvas& dst) {
                    a.text(dst, a.fit(g, 13, mono, 600), 56, 190, 13, mono, dim);
                },
                panel),
            button("Build my recomp", 634, 478, 230, 54, true),
        };
    }
    std::vector<sight> doneScreen() {
        kit.accent = gameAccent;
        return {text("Ready to play", 36, 120, 24, bold, ink), button("Play Brackmoor", 36, 196, 420, 58, true),
                button("Add shortcuts to the desktop", 614, 196, 250, 42, false),
                button("Rebuild", 614, 304, 250, 42, false)};
    }
    // Starts a build whose setup then waits for ever; returns the setup's process tree once the
    // setup has started its own background child (a "sleep 60").
    std::vector<proc> buildThatWaits() {
        outcome("wait");
        if (!waitFor("the start screen", startScreen()) || !click(749, 505)) return {};
        std::vector<proc> tree;
        auto sleeping = [&] {
            tree = descendants(app->pid);
            return std::ranges::any_of(tree, [](const proc& p) { return commandLine(p.pid) == "sleep 60"; });
        };
        if (!waitUntil("the setup waiting", sleeping)) return {};
        processed = tree;
        return tree;
    }
    bool treeGone(const std::vector<proc>& tree) {
        return waitUntil(
            "the setup's processes gone",
            [&] { return std::ranges::none_of(tree, [](const proc& p) { return alive(p); }); }, 10s);
    }
};

} // namespace

// One-game mode from the game found in a Steam library to Play and the desktop entry, with the
// work screen's step, bar and output lines on the way.
TEST_F(E2E, OneGameFromSteamLibraryToPlayAndShortcuts) {
    std::ofstream(game / "hold") << ""; // the setup pauses at its second step until this goes
    ASSERT_TRUE(start({}, "Brackmoor — ostrin installer v1.0.0"));
    std::vector<sight> first = startScreen();
    // the release check at start-up found a newer release
    std::string label = "v1.1.0 is out: download";
    double lw = kit.width(label, 15, regular);
    first.push_back(button(label, 864 - (lw + 32), 50, lw + 32, 30, false, band));
    ASSERT_TRUE(waitFor("the start screen", first));

    ASSERT_TRUE(click(749, 505)); // Build my recomp
    auto reddish = [](std::uint32_t v) { return (v >> 16) > 0x90 && (v >> 16) > ((v >> 8) & 0xff) + 0x40; };
    ASSERT_TRUE(waitFor("the work screen at step 2",
                        {text("Step 2 of 3:  Writing the launcher", 36, 162, 16, regular, ink),
                         pixel("the bar filled to a third", 300, 203, reddish),
                         pixelIs("the track past the bar", 330, 203, panel),
                         button("Show details", 36, 518, 160, 40, false), button("Cancel", 704, 518, 160, 40, false)}));
    ASSERT_TRUE(click(116, 538)); // Show details
    ASSERT_TRUE(waitFor("the output lines",
                        {button("Hide details", 36, 518, 160, 40, false), pixelIs("the log panel", 40, 262, logPanel),
                         outputLine("coloured text", 268, 14), outputLine("a    b", 268, 14)}));

    fs::remove(game / "hold");
    ASSERT_TRUE(waitFor("the done screen", doneScreen()));
    EXPECT_NE(readFile((cfg / "ostrin-launcher/brackmoor.json").string()).find("\"built\": \"c0ffee\""),
              std::string::npos);

    ASSERT_TRUE(click(246, 225)); // Play Brackmoor
    fs::path played = port / "played";
    ASSERT_TRUE(waitUntil("the launcher started", [&] { return readFile(played.string()) == "1\n"; }))
        << "the launcher writes the OSTRIN_LAUNCHER it got: \"" << readFile(played.string()) << "\"";

    ASSERT_TRUE(click(739, 217)); // Add shortcuts to the desktop
    ASSERT_TRUE(waitFor("the shortcuts' message",
                        {message("The shortcuts are in your applications menu and on the desktop.")}));
    std::string launcher = (port / "Brackmoor (recomp).sh").string();
    EXPECT_EQ(readFile((home / ".local/share/applications/brackmoor-brackmoor-recomp.desktop").string()),
              "[Desktop Entry]\nType=Application\nName=Brackmoor (recomp)\nExec=/bin/sh \"" + launcher +
                  "\"\nPath=" + port.string() + "\nIcon=ostrin-launcher\nTerminal=false\n");

    closeWindow();
    EXPECT_EQ(app->wait(), 0) << app->err();
}

// The setup fails with its own reason; once the cause is gone, "Try again" builds.
TEST_F(E2E, FailureThenTryAgain) {
    outcome("fail");
    ASSERT_TRUE(start({}, "Brackmoor — ostrin installer v1.0.0"));
    ASSERT_TRUE(waitFor("the start screen", startScreen()));
    ASSERT_TRUE(click(749, 505));
    kit.accent = gameAccent;
    ASSERT_TRUE(waitFor("the fail screen", {text("The build stopped", 36, 120, 24, bold, bad),
                                            text("The tools did not install.", 36, 160, 16, regular, ink),
                                            outputLine("Setup stopped: the tools did not install.", 232, 12),
                                            button("Open the log", 208, 518, 160, 40, false),
                                            button("Try again", 664, 518, 200, 40, true)}));

    outcome("ok");
    ASSERT_TRUE(click(764, 538)); // Try again
    ASSERT_TRUE(waitFor("the done screen", doneScreen()));
    closeWindow();
    EXPECT_EQ(app->wait(), 0) << app->err();
}

// The same without the mouse: Shift+Tab from nothing focused reaches the last button, Enter presses
// it, and Escape goes back from the fail screen.
TEST_F(E2E, KeysBuildAndGoBack) {
    outcome("fail");
    ASSERT_TRUE(start({}, "Brackmoor — ostrin installer v1.0.0"));
    ASSERT_TRUE(waitFor("the start screen", startScreen()));
    ASSERT_TRUE(keys({"shift+Tab", "Return"})); // Build my recomp
    kit.accent = gameAccent;
    ASSERT_TRUE(waitFor("the fail screen", {text("The build stopped", 36, 120, 24, bold, bad)}));
    ASSERT_TRUE(keys({"Escape"}));
    ASSERT_TRUE(waitFor("the start screen again", startScreen()));
    closeWindow();
    EXPECT_EQ(app->wait(), 0) << app->err();
}

// A build that ends while the window is in the background calls the player back: the urgency hint
// on the window and a notice on the session bus (a bus of the test's own, watched by dbus-monitor);
// with no bus at all, one line in the launcher log instead. A build the player watched calls no one.
TEST_F(E2E, APlayerWhoIsAwayIsCalledBack) {
    fs::path runtime = dir / "run", watched = dir / "bus.txt";
    fs::create_directories(runtime);
    std::string address = "unix:path=" + (runtime / "bus").string();
    // both with their output away from the test's, which ctest reads until every holder is gone
    child bus({"/bin/sh", "-c", "exec dbus-daemon --session --nofork --address=\"$0\" >/dev/null", address}, {},
              (dir / "bus.err").string());
    ASSERT_TRUE(waitUntil("the session bus", [&] { return fs::exists(runtime / "bus"); }));
    child monitor({"/bin/sh", "-c", "exec dbus-monitor --address \"$0\" > \"$1\"", address, watched.string()}, {});
    ASSERT_TRUE(waitUntil("the bus watched", [&] { return !readFile(watched.string()).empty(); }));
    auto launcherLog = [&] { return readFile((cfg / "ostrin-launcher/launcher.log").string()); };

    struct {
        const char* bus; // the session bus the program is given
        bool away;
    } cases[] = {{"here", false}, {"here", true}, {"none", true}};
    for (auto& c : cases) {
        fs::remove_all(port);
        fs::remove(cfg / "ostrin-launcher/brackmoor.json"); // each run finds the game as the first did
        // the program finds its bus as a desktop session gives it: here, or nowhere at all
        bool here = std::string_view(c.bus) == "here";
        setenv("XDG_RUNTIME_DIR", (here ? runtime : dir / "tmp").c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        std::ofstream(game / "hold") << "";
        ASSERT_TRUE(start({}, "Brackmoor — ostrin installer v1.0.0"));
        ASSERT_TRUE(waitFor("the start screen", startScreen()));
        x.focus(win);
        ASSERT_TRUE(click(749, 505)); // Build my recomp
        ASSERT_TRUE(waitUntil("the setup waiting", [&] { return fs::exists(port / "tools"); }));
        if (c.away) x.focus(0);
        std::this_thread::sleep_for(500ms); // the window hears of the focus
        fs::remove(game / "hold");
        ASSERT_TRUE(waitFor("the done screen", doneScreen()));
        if (c.away && here) {
            EXPECT_TRUE(waitUntil("the notice on the bus", [&] {
                return readFile(watched.string()).find("string \"Brackmoor is ready to play\"") != std::string::npos;
            }));
        }
        if (c.away && !here) {
            EXPECT_TRUE(waitUntil("the launcher log's line", [&] {
                return launcherLog().find("no desktop notification: no session bus\n") != std::string::npos;
            }));
        }
        EXPECT_EQ(x.urgent(win), c.away) << c.bus << c.away;
        if (!c.away) {
            std::this_thread::sleep_for(500ms);
            EXPECT_EQ(readFile(watched.string()).find("Notify"), std::string::npos);
        }
        closeWindow();
        EXPECT_EQ(app->wait(), 0) << app->err();
    }
    EXPECT_EQ(launcherLog().find("no desktop notification: the"), std::string::npos) << launcherLog();
    unsetenv("XDG_RUNTIME_DIR");
}

// A setup that ends its lines with CR LF: its step shows on the work screen, and its reason and
// lines on the fail screen, as they do with plain line feeds.
TEST_F(E2E, CrLfLinesShowTheirStepAndReason) {
    outcome("crlf");
    std::ofstream(game / "hold") << ""; // the setup pauses after its step until this goes
    ASSERT_TRUE(start({}, "Brackmoor — ostrin installer v1.0.0"));
    ASSERT_TRUE(waitFor("the start screen", startScreen()));
    ASSERT_TRUE(click(749, 505));
    ASSERT_TRUE(
        waitFor("the work screen at step 2", {text("Step 2 of 3:  Converting the data", 36, 162, 16, regular, ink)}));

    fs::remove(game / "hold");
    kit.accent = gameAccent;
    ASSERT_TRUE(waitFor("the fail screen", {text("The build stopped", 36, 120, 24, bold, bad),
                                            text("The data did not convert.", 36, 160, 16, regular, ink),
                                            outputLine("[2/3] Converting the data", 232, 12),
                                            outputLine("Setup stopped: the data did not convert.", 232, 12)}));
    closeWindow();
    EXPECT_EQ(app->wait(), 0) << app->err();
}

// Cancel while the setup runs: the start screen at once with the stop message, and the setup's
// whole tree killed, also the child it started in the background.
TEST_F(E2E, CancelKillsTheSetupTree) {
    ASSERT_TRUE(start({}, "Brackmoor — ostrin installer v1.0.0"));
    std::vector<proc> tree = buildThatWaits();
    ASSERT_FALSE(tree.empty());
    ASSERT_TRUE(
        waitFor("the work screen at step 1", {text("Step 1 of 3:  Checking the game", 36, 162, 16, regular, ink),
                                              pixelIs("a bar at its least", 100, 203, panel)}));

    ASSERT_TRUE(click(784, 538)); // Cancel
    std::vector<sight> stopped = startScreen();
    stopped.push_back(message("Stopped. Build again to carry on: finished steps are kept."));
    ASSERT_TRUE(waitFor("the start screen with the stop message", stopped));
    ASSERT_TRUE(treeGone(tree));
    EXPECT_TRUE(app->running());
    std::string log = (cfg / "ostrin-launcher/launcher.log").string();
    EXPECT_TRUE(waitUntil("the cancel in the launcher log", [&] {
        return readFile(log).find("setup exit -2: Stopped by the player (its output: ") != std::string::npos;
    })) << readFile(log);

    closeWindow();
    EXPECT_EQ(app->wait(), 0) << app->err();
}

// Closing the window during a build (asked twice, or "Stop and close" answered to the question the
// first close brings), and the session ending (SIGTERM, or SIGHUP from a terminal or a session that
// goes), kill the setup's tree and let the build log end with why and its exit line before the
// program ends with status 0; the next start will know the build never ended.
TEST_F(E2E, CloseDuringABuild) {
    auto closeAndAsk = [&] {
        x.requestClose(win);
        std::this_thread::sleep_for(500ms); // a close is one tick's request: the question shows first
    };
    struct {
        const char* what;
        std::function<void()> end;
        const char* why;
    } cases[] = {
        {"the window closed twice", [&] { closeAndAsk(), x.requestClose(win); }, "Stopped by closing the window"},
        {"Stop and close", [&] { closeAndAsk(), click(558, 324); }, "Stopped by closing the window"},
        {"SIGTERM", [&] { kill(app->pid, SIGTERM); }, "Stopped as the program was asked to end"},
        {"SIGHUP", [&] { kill(app->pid, SIGHUP); }, "Stopped as the program was asked to end"},
    };
    for (auto& c : cases) {
        fs::remove_all(cfg / "ostrin-launcher"); // the start screen as at first, not "The folder you chose before"
        fs::remove_all(port.parent_path() / "logs");
        ASSERT_TRUE(start({}, "Brackmoor — ostrin installer v1.0.0")) << c.what;
        std::vector<proc> tree = buildThatWaits();
        ASSERT_FALSE(tree.empty()) << c.what;
        c.end();
        EXPECT_EQ(app->wait(), 0) << c.what << ": " << app->err();
        EXPECT_TRUE(treeGone(tree)) << c.what;
        std::string log;
        for (auto& e : fs::directory_iterator(port.parent_path() / "logs")) log = readFile(e.path().string());
        EXPECT_NE(log.find("\n== " + std::string(c.why) + "\n== exit code -2 after "), std::string::npos)
            << c.what << ": " << log;
        EXPECT_NE(readFile((cfg / "ostrin-launcher/brackmoor.json").string()).find("\"unfinished\": true"),
                  std::string::npos)
            << c.what;
    }
}

// The desktop's scale on X11 (an Xft.dpi of 192, which SDL leaves alone there): the window takes it
// as far as the screen's 1280 by 800 have room for, and reads clicks at that scale.
TEST_F(E2E, DesktopScaleWithinTheScreen) {
    x.resources("Xft.dpi:\t192\n");
    ASSERT_TRUE(start({}, "Brackmoor — ostrin installer v1.0.0"));
    double k = std::min({2.0, 1280.0 / 900, 800.0 / 580});
    EXPECT_EQ(x.size(win), std::make_pair(int(std::lround(900 * k)), int(std::lround(580 * k))));
    // "Build my recomp", where it is at this scale: the setup starts
    outcome("wait");
    auto at = [&](int logical) { return int(std::lround(logical * k)); };
    ASSERT_TRUE(
        waitFor("the start screen at this scale", {pixelIs("the Build button's fill", at(645), at(505), gameAccent)}));
    ASSERT_TRUE(click(at(749), at(505)));
    EXPECT_TRUE(waitUntil("the setup started", [&] {
        auto tree = descendants(app->pid);
        processed.insert(processed.end(), tree.begin(), tree.end());
        return std::ranges::any_of(tree, [](const proc& p) { return commandLine(p.pid) == "sleep 60"; });
    }));
    closeWindow();
    EXPECT_EQ(app->wait(), 0) << app->err();
}

// Closing the window during a download from a server that offers byte ranges keeps what came, with
// what identifies it, beside the port's folder for the next attempt to go on from; nothing is left
// in the temporary folder.
TEST_F(E2E, CloseDuringADownload) {
    srv.route("/tamberlyx/brackmoor/archive/c0ffee.zip",
              {.body = std::string(400 * 1024, 'z'), .slow = true, .headers = {{"ETag", "\"z\""}}, .ranges = true});
    ASSERT_TRUE(start({}, "Brackmoor — ostrin installer v1.0.0"));
    ASSERT_TRUE(waitFor("the start screen", startScreen()) && click(749, 505));
    fs::path partial = port.parent_path() / "brackmoor.partial.zip";
    ASSERT_TRUE(waitUntil("the download under way", [&] { return fs::exists(partial) && fs::file_size(partial) > 0; }));
    closeWindow();
    EXPECT_EQ(app->wait(), 0) << app->err();
    EXPECT_TRUE(fs::exists(partial));
    EXPECT_NE(readFile(partial.string() + ".json").find("/tamberlyx/brackmoor/archive/c0ffee.zip"), std::string::npos);
    for (auto& e : fs::directory_iterator(dir / "tmp"))
        EXPECT_FALSE(e.path().filename().string().starts_with("recomp-")) << e.path();
}

// All-games mode: the list, a tab, the wheel, a pick served by the local server, the game's start
// screen, back to the list, and the built mark once the game is built.
TEST_F(E2E, AllGamesPickBuildAndBuiltMark) {
    srv.route(releases,
              {.body = R"([{"tag_name": "v2.0.0", "draft": false, "html_url": "http://127.0.0.1:47821/r"}])"});
    srv.route("/raw/tamberlyx/brackmoor/v2.0.0/launcher/launcher.json",
              {.body = readFile(FIXTURES "/e2e/launcher.json")});
    serveArchive("v2.0.0");
    ASSERT_TRUE(start({"-all"}, "Ostrin launcher v1.0.0"));

    // the tabs by the number of games: All games, PC (16), N64 (12), Arcade (7)
    kit.accent = defaultAccent;
    std::vector<std::string> tabs{"All games", "PC", "N64", "Arcade"};
    std::vector<double> tabX, tabW;
    for (double tx = 36; const std::string& t : tabs) {
        tabX.push_back(tx), tabW.push_back(kit.width(t, 15, regular) + 28);
        tx += tabW.back() + 8;
    }
    auto tab = [&](std::size_t i, bool on) { return button(tabs[i], tabX[i], 110, tabW[i], 32, on); };
    auto clickTab = [&](std::size_t i) { return click(int(tabX[i] + tabW[i] / 2), 126); };
    // the n-th game shown, scrolled by s; with its built mark when built
    auto gameAt = [&](const std::string& title, int n, double s, bool built) {
        double bx = 36 + 280.0 * (n % 3), by = 158 + 38.0 * (n / 3) - s;
        return drawn(title + (built ? " with its built mark" : " without a built mark"), [=](App& a, canvas& dst) {
            a.button(dst, bx, by, 268, 32, a.fit(title, 15, regular, 228), false, true, {});
            if (built) a.dot(dst, bx + 14, by + 16, good);
        });
    };
    // 35 games in 12 rows overflow the list by 68: the thumb is 324 high and moves by 58 at most
    auto thumbAtTop = [&] {
        return std::vector<sight>{pixelIs("the thumb at the top", 874, 170, edge),
                                  pixelIs("nothing below the thumb", 874, 500, bg)};
    };
    auto atTheEnd = [&](bool built) {
        return std::vector<sight>{tab(0, true), gameAt("Brackmoor", 34, 68, built),
                                  pixelIs("nothing above the thumb", 874, 205, bg),
                                  pixelIs("the thumb at the bottom", 874, 530, edge)};
    };

    std::vector<sight> list{tab(0, true), tab(3, false), gameAt("Ashfall Keep", 0, 0, false),
                            gameAt("Cobalt Strike", 2, 0, false)};
    for (sight& s : thumbAtTop()) list.push_back(s);
    ASSERT_TRUE(waitFor("the list", list));

    ASSERT_TRUE(clickTab(3));
    ASSERT_TRUE(waitFor("the Arcade tab", {tab(0, false), tab(3, true), gameAt("Cobalt Strike", 0, 0, false),
                                           gameAt("Ivory Ace", 6, 0, false), pixelIs("no eighth game", 400, 250, bg),
                                           pixelIs("no thumb", 874, 200, bg)}));
    ASSERT_TRUE(clickTab(0));
    ASSERT_TRUE(waitFor("the list again", list));

    ASSERT_TRUE(x.wheel(win, 450, 350, true, 3)); // three notches; the list stops at its end
    ASSERT_TRUE(waitFor("the list at its end", atTheEnd(false)));

    ASSERT_TRUE(click(450, 524)); // Brackmoor, the last game
    ASSERT_TRUE(waitFor("the picked game's start screen", [&] {
        std::vector<sight> s = startScreen();
        s.push_back(button("All games", 734, 50, 130, 30, false, band));
        return s;
    }()));
    EXPECT_TRUE(waitUntil("the game's title", [&] { return x.title(win) == "Brackmoor — ostrin launcher v1.0.0"; }));

    // back to the list, where it was left, and not built yet
    ASSERT_TRUE(click(799, 65));
    kit.accent = defaultAccent;
    ASSERT_TRUE(waitFor("the list before the build", atTheEnd(false)));

    ASSERT_TRUE(click(450, 524));
    ASSERT_TRUE(waitFor("the picked game's start screen again", startScreen()));
    ASSERT_TRUE(click(749, 505));
    kit.accent = gameAccent;
    ASSERT_TRUE(waitFor("the done screen", doneScreen())); // "Rebuild": the picked tag was built
    ASSERT_TRUE(click(799, 65));
    kit.accent = defaultAccent;
    ASSERT_TRUE(waitFor("the list after the build", atTheEnd(true)));
    EXPECT_NE(readFile((cfg / "ostrin-launcher/brackmoor.json").string()).find("\"built\": \"v2.0.0\""),
              std::string::npos);

    closeWindow();
    EXPECT_EQ(app->wait(), 0) << app->err();
}

// A desktop shortcut starts the launcher as a desktop does (gio reads the entry and runs its Exec):
// the launcher has no execute bit, and its folder and name hold what Exec must quote.
TEST_F(E2E, ShortcutStartsTheLauncher) {
    fs::path root = home / "it's \"my\" $HOME `games` 100% \\ é";
    fs::path folder = root / "brackmoor", marker = dir / "started";
    std::string launcher = (folder / "Brackmoor $1 \"100%\".sh").string();
    fs::create_directories(folder);
    std::ofstream(launcher) << "printf '%s\\n%s\\n' \"$0\" \"$(pwd)\" > '" + marker.string() + "'\n";
    fs::permissions(launcher, fs::perms(0644));
    fs::create_directories(cfg / "ostrin-launcher");
    std::ofstream(cfg / "ostrin-launcher/brackmoor.json") << nlohmann::json{{"root", root.string()}}.dump();

    ASSERT_TRUE(start({}, "Brackmoor — ostrin installer v1.0.0"));
    kit.accent = gameAccent;
    ASSERT_TRUE(waitFor("the done screen", {text("Ready to play", 36, 120, 24, bold, ink),
                                            button("Add shortcuts to the desktop", 614, 196, 250, 42, false)}));
    ASSERT_TRUE(click(739, 217));
    ASSERT_TRUE(waitFor("the shortcuts' message",
                        {message("The shortcuts are in your applications menu and on the desktop.")}));

    fs::path entry = home / ".local/share/applications/brackmoor-brackmoor-1-100.desktop";
    ASSERT_TRUE(fs::exists(entry));
    EXPECT_EQ(testing_desktop::validate(entry), "");
    child gio({"/usr/bin/gio", "launch", entry.string()}, {{"HOME", home.string()}}, (dir / "gio-stderr").string());
    EXPECT_EQ(gio.wait(), 0) << gio.err();
    EXPECT_TRUE(waitUntil("the launcher started", [&] { return readFile(marker.string()).ends_with('\n'); }));
    EXPECT_EQ(readFile(marker.string()), launcher + "\n" + folder.string() + "\n");

    closeWindow();
    EXPECT_EQ(app->wait(), 0) << app->err();
}

// Closing the window while background tasks still run (the release check on a slow answer, a
// folder dialog left open, a build whose setup the close kills) ends the program at once with
// status 0 and no fault: the tasks are not waited for, and what they use outlives them.
TEST_F(E2E, CloseWhileTasksRun) {
    fs::path bin = dir / "bin", dialog = dir / "dialog";
    fs::create_directories(bin);
    std::ofstream(bin / "zenity") << "#!/bin/sh\necho $$ > '" + dialog.string() + "'\nexec sleep 60\n";
    fs::permissions(bin / "zenity", fs::perms(0755));
    struct restorePath {
        std::string was = std::getenv("PATH");
        ~restorePath() { setenv("PATH", was.c_str(), 1); }
    } path;
    setenv("PATH", (bin.string() + ":" + path.was).c_str(), 1);
    // the release list takes 20 s to arrive, so every run closes with the release check under way
    srv.route(releases, {.body = "[" + std::string(400 * 1024, ' ') + "]", .slow = true});

    struct {
        const char* what;
        std::function<bool()> busy;
    } cases[] = {
        {"the release check",
         [&] {
             return waitUntil("the release check asked", [&] { return std::ranges::count(srv.asked(), releases) > 0; });
         }},
        {"a folder dialog",
         [&] {
             return waitFor("the start screen", startScreen()) && click(759, 308) && // Change…
                    waitUntil("the dialog open", [&] { return fs::exists(dialog); });
         }},
        {"a build", [&] {
             if (buildThatWaits().empty()) return false;
             x.requestClose(win); // the question; the close below answers it
             std::this_thread::sleep_for(500ms);
             return true;
         }},
    };
    for (auto& c : cases) {
        fs::remove_all(cfg / "ostrin-launcher");
        ASSERT_TRUE(start({}, "Brackmoor — ostrin installer v1.0.0")) << c.what;
        ASSERT_TRUE(c.busy()) << c.what;
        x.requestClose(win);
        EXPECT_EQ(app->wait(10s), 0) << c.what << ": " << app->err();
        std::string log = readFile((cfg / "ostrin-launcher/launcher.log").string());
        EXPECT_EQ(log.find(" panic: "), std::string::npos) << c.what << ":\n" << log;
        EXPECT_EQ(log.find(" stopped: "), std::string::npos) << c.what << ":\n" << log;
    }
    if (std::string pid = readFile(dialog.string()); !pid.empty()) kill(std::stoi(pid), SIGKILL);
}

namespace {

// A session bus and an accessibility bus of the test's own, started as a desktop session starts
// them: the program and the screen reader find the one through the other. The launcher makes the
// accessibility bus's daemon in its own process group, which goes with it.
struct accessBus {
    std::string address;
    std::unique_ptr<child> session, launcher;
    bool ok = false;

    accessBus(const fs::path& dir, const std::string& display) {
        fs::create_directories(dir / "a11y");
        address = "unix:path=" + (dir / "a11y/bus").string();
        // their output away from the test's, which ctest reads until every holder is gone
        session = std::make_unique<child>(
            std::vector<std::string>{"/bin/sh", "-c", "exec dbus-daemon --session --nofork --address=\"$0\" >/dev/null",
                                     address},
            std::map<std::string, std::optional<std::string>>{}, (dir / "a11y/session.err").string());
        if (!waitUntil("the session bus", [&] { return fs::exists(dir / "a11y/bus"); })) return;
        std::map<std::string, std::optional<std::string>> env{{"DISPLAY", display},
                                                               {"DBUS_SESSION_BUS_ADDRESS", address}};
        launcher = std::make_unique<child>(
            std::vector<std::string>{"/bin/sh", "-c", "exec /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null"},
            env, (dir / "a11y/launcher.err").string());
        ok = waitUntil("the accessibility bus", [&] {
            child ask({"/bin/sh", "-c",
                       "exec dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                       "org.a11y.Bus.GetAddress >/dev/null"},
                      env);
            return ask.wait(5s) == 0;
        });
    }
    static bool waitUntil(const char*, const std::function<bool()>& done) {
        for (int i = 0; i < 200; ++i, std::this_thread::sleep_for(50ms))
            if (done()) return true;
        return false;
    }
};

} // namespace

// A screen reader's walk through the window (tests/e2e/reader.py, a pyatspi client): the all-games
// list with its games, the focus moved by a real Tab and by grabFocus, buttons pressed by their
// action, a choice card toggled, and a build heard as it goes: the bar's step, the output's new
// lines. Then the program ends as always, having printed nothing.
TEST_F(E2E, AScreenReaderReadsAndDrives) {
    accessBus bus(dir, x.display);
    ASSERT_TRUE(bus.ok) << readFile((dir / "a11y/launcher.err").string());
    srv.route(releases,
              {.body = R"([{"tag_name": "v2.0.0", "draft": false, "html_url": "http://127.0.0.1:47821/r"}])"});
    auto m = nlohmann::json::parse(readFile(FIXTURES "/e2e/launcher.json"));
    m["choices"] = nlohmann::json::parse(R"([{"id": "hd", "label": "HD textures", "note": "Sharper, larger download"},
                                             {"id": "mods", "label": "Mod support"}])");
    srv.route("/raw/tamberlyx/brackmoor/v2.0.0/launcher/launcher.json", {.body = m.dump()});
    serveArchive("v2.0.0");
    outcome("talk");
    std::ofstream(game / "hold") << "";
    moreEnv = {{"DBUS_SESSION_BUS_ADDRESS", bus.address}, {"AT_SPI_BUS_ADDRESS", std::nullopt},
               {"NO_AT_BRIDGE", std::nullopt}};
    ASSERT_TRUE(start({"-all"}, "Ostrin launcher v1.0.0"));

    child reader({"/bin/sh", "-c", "exec /usr/bin/python3 \"$@\" 2>&1", "sh", READER, "tour",
                  "Ostrin launcher v1.0.0", std::to_string(win), (game / "hold").string()},
                 {{"DISPLAY", x.display}, {"DBUS_SESSION_BUS_ADDRESS", bus.address}, {"AT_SPI_BUS_ADDRESS", std::nullopt}},
                 (dir / "reader.txt").string());
    EXPECT_EQ(reader.wait(110s), 0) << reader.err();

    closeWindow();
    EXPECT_EQ(app->wait(), 0) << app->err();
    EXPECT_EQ(app->err(), "");
}

// NO_AT_BRIDGE=1, as desktops turn their toolkits' bridges off: nothing of the program on the bus,
// and the window works as ever.
TEST_F(E2E, NoScreenReaderBridgeWhenTurnedOff) {
    accessBus bus(dir, x.display);
    ASSERT_TRUE(bus.ok) << readFile((dir / "a11y/launcher.err").string());
    moreEnv = {{"DBUS_SESSION_BUS_ADDRESS", bus.address}, {"NO_AT_BRIDGE", "1"}};
    ASSERT_TRUE(start({}, "Brackmoor — ostrin installer v1.0.0"));
    ASSERT_TRUE(waitFor("the start screen", startScreen()));
    child reader({"/bin/sh", "-c", "exec /usr/bin/python3 \"$@\" 2>&1", "sh", READER, "absent"},
                 {{"DISPLAY", x.display}, {"DBUS_SESSION_BUS_ADDRESS", bus.address}}, (dir / "reader.txt").string());
    EXPECT_EQ(reader.wait(30s), 0) << reader.err();
    ASSERT_TRUE(click(749, 505)); // Build my recomp
    ASSERT_TRUE(waitFor("the done screen", doneScreen()));
    closeWindow();
    EXPECT_EQ(app->wait(), 0) << app->err();
}
