// The real program in a real X window: it opens with the right title and size, paints the
// background, and closes cleanly on a close request, printing nothing where there is no
// accessibility bus; its legacy title is readable; it carries its class and icon when first
// mapped; an error box shows and ends with status 1; without a display it ends and says why.
// Each test starts its own Xvfb (tests/e2e/session.h).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "icon.h"
#include "session.h"
#include "tests/test_files.h"

namespace fs = std::filesystem;
using testing_child::child;
using testing_files::readFile;

namespace {

struct X : ::testing::Test {
    testing_x::session x;
    fs::path dir = fs::temp_directory_path() / ("ostrin-e2e-" + std::to_string(getpid()));

    void SetUp() override {
        ASSERT_TRUE(x.ok()) << "Xvfb did not start";
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::map<std::string, std::optional<std::string>> env() {
        return {{"DISPLAY", x.display}, {"XDG_CONFIG_HOME", (dir / "cfg").string()}, {"WAYLAND_DISPLAY", std::nullopt}};
    }
};

} // namespace

// The same wherever the accessibility bus cannot be had, with nothing printed: no session bus at
// all, an address that names no bus, a session bus that cannot start an accessibility bus, and
// the bridge turned off.
TEST_F(X, OpensPaintsAndClosesCleanly) {
    fs::path run = dir / "run";
    fs::create_directories(run);
    fs::create_directories(dir / "xdg");
    // a session bus that knows no services, so none of an accessibility bus
    std::string bus = "unix:path=" + (run / "bus").string();
    std::ofstream(dir / "bus.conf") << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                       "<busconfig><type>session</type><listen>"
                                    << bus
                                    << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                       "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                       "<allow own=\"*\"/></policy></busconfig>\n";
    child daemon({"/bin/sh", "-c", "exec dbus-daemon --nofork --config-file=\"$0\" >/dev/null", (dir / "bus.conf").string()},
                 {}, (dir / "bus.err").string());
    for (int i = 0; i < 100 && !fs::exists(run / "bus"); ++i) usleep(50000);
    ASSERT_TRUE(fs::exists(run / "bus")) << readFile(dir / "bus.err");

    struct {
        const char* what;
        std::optional<std::string> address; // DBUS_SESSION_BUS_ADDRESS
        std::optional<std::string> off;     // NO_AT_BRIDGE
    } cases[] = {
        {"no session bus", std::nullopt, std::nullopt},
        {"an address naming no bus", "unix:path=" + (dir / "none").string(), std::nullopt},
        {"a session bus without an accessibility bus", bus, std::nullopt},
        {"the bridge turned off", bus, "1"},
    };
    for (auto& c : cases) {
        fs::remove_all(dir / "cfg");
        auto e = env();
        e["DBUS_SESSION_BUS_ADDRESS"] = c.address, e["NO_AT_BRIDGE"] = c.off;
        e["AT_SPI_BUS_ADDRESS"] = std::nullopt;
        e["XDG_RUNTIME_DIR"] = (dir / "xdg").string(); // no bus socket there
        child app({LAUNCHER}, e, (dir / "stderr").string());
        Window w = x.find("Brackmoor — ostrin installer dev");
        ASSERT_TRUE(w) << c.what << ": no window; stderr: " << app.err();

        // the frame loop has drawn: the background colour in the left margin below the header
        testing_x::picture p;
        for (int i = 0; i < 100 && p.at(18, 290) != 0x10131a; ++i, usleep(50000)) p = x.grab(w);
        EXPECT_EQ(p.w, 900) << c.what;
        EXPECT_EQ(p.h, 580) << c.what;
        EXPECT_EQ(p.at(18, 290), 0x10131au) << c.what;

        x.requestClose(w);
        EXPECT_EQ(app.wait(), 0) << c.what << ": " << app.err();
        EXPECT_EQ(app.err(), "") << c.what;
        std::string log = readFile(dir / "cfg/ostrin-launcher/launcher.log");
        EXPECT_TRUE(std::regex_match(log, std::regex(R"(^\S+ start \S*ostrin-launcher dev \(\)\n$)"))) << c.what << ": " << log;
    }
}

// A second start of the same program brings the first one's window to the front and ends with 0,
// opening none; a start with another configuration folder is another program, with a window of
// its own; and a first one killed leaves nothing behind that stops the next start.
TEST_F(X, SecondStartRaisesTheFirst) {
    const std::string title = "Brackmoor — ostrin installer dev";
    child first({LAUNCHER}, env(), (dir / "stderr").string());
    Window w = x.find(title);
    ASSERT_TRUE(w) << "no window; stderr: " << first.err();
    Window cover = x.cover();
    ASSERT_FALSE(x.above(w, cover));

    child second({LAUNCHER}, env(), (dir / "stderr-2").string());
    EXPECT_EQ(second.wait(std::chrono::seconds(10)), 0) << second.err();
    bool raised = false;
    for (int i = 0; i < 100 && !(raised = x.above(w, cover)); ++i) usleep(50000);
    EXPECT_TRUE(raised) << "the first window stayed under the cover";
    EXPECT_EQ(x.count(title), 1);
    EXPECT_TRUE(first.running());
    std::string log = readFile(dir / "cfg/ostrin-launcher/launcher.log");
    EXPECT_NE(log.find(" already running: its window was asked to come to the front\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" started again: the window comes to the front\n"), std::string::npos) << log;

    auto apart = env();
    apart["XDG_CONFIG_HOME"] = (dir / "cfg-2").string();
    child other({LAUNCHER}, apart, (dir / "stderr-3").string());
    for (int i = 0; i < 200 && x.count(title) < 2; ++i) usleep(50000);
    EXPECT_EQ(x.count(title), 2) << "another configuration folder is another program";

    kill(first.pid, SIGKILL);
    EXPECT_EQ(first.wait(), -1);
    for (int i = 0; i < 100 && x.count(title) > 1; ++i) usleep(50000);
    ASSERT_EQ(x.count(title), 1);
    child again({LAUNCHER}, env(), (dir / "stderr-4").string());
    for (int i = 0; i < 200 && x.count(title) < 2; ++i) usleep(50000);
    EXPECT_EQ(x.count(title), 2) << "no window after a killed first one; stderr: " << again.err();
    EXPECT_TRUE(again.running());
}

// The error box of the fatal end: its caption and, once dismissed, exit status 1. A fatal signal
// shows it from a fresh copy of the program.
TEST_F(X, ErrorBoxThenStatusOne) {
    for (const char* mode : {"fatal", "task-segv"}) {
        child p({FAULT_HELPER, mode}, env());
        Window box = x.find("ostrin installer");
        ASSERT_TRUE(box) << mode;
        EXPECT_TRUE(p.running()) << mode << ": the process waits for the box";
        x.requestClose(box);
        EXPECT_EQ(p.wait(), 1) << mode;
    }
}

// The legacy title property holds the title too, in a type X clients know, so that tools reading it
// find the window.
TEST_F(X, LegacyTitleIsReadable) {
    const std::string title = "Brackmoor — ostrin installer dev";
    child app({LAUNCHER}, env(), (dir / "stderr").string());
    Window w = x.find(title);
    ASSERT_TRUE(w) << "no window; stderr: " << app.err();

    auto [type, text] = x.legacyTitle(w);
    EXPECT_TRUE(type == "UTF8_STRING" || type == "COMPOUND_TEXT") << type;
    EXPECT_EQ(text, title);
    std::string found;
    if (FILE* p = popen(("DISPLAY=" + x.display + " xdotool search --name '^" + title + "$'").c_str(), "r")) {
        char buf[256];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) found.append(buf, n);
        pclose(p);
    }
    EXPECT_EQ(found, std::to_string(w) + "\n");

    x.requestClose(w);
    EXPECT_EQ(app.wait(), 0) << app.err();
}

// A desktop matches the window to the program's desktop entry (StartupWMClass=ostrin-launcher) and
// its icon by what the window carries when a window manager first sees it: the class
// "ostrin-launcher" whatever the executable is called, unless the environment names another, and
// the program's icon.
TEST_F(X, ClassAndIconWhenFirstMapped) {
    const fs::path renamed = dir / "ostrin-launcher-renamed";
    fs::copy_file(LAUNCHER, renamed);
    struct {
        const char* what;
        fs::path program;
        std::optional<std::string> named; // SDL_VIDEO_X11_WMCLASS
        std::string wanted;
    } cases[] = {
        {"the program", LAUNCHER, std::nullopt, "ostrin-launcher"},
        {"the program under another name", renamed, std::nullopt, "ostrin-launcher"},
        {"a class named by the environment", LAUNCHER, "player-choice", "player-choice"},
    };
    for (auto& c : cases) {
        auto e = env();
        e["SDL_VIDEO_X11_WMCLASS"] = c.named;
        testing_x::heldMap wm(x.display);
        child app({c.program.string()}, e, (dir / "stderr").string());
        std::pair<std::string, std::string> cls;
        testing_x::picture icon;
        Window w = wm.await([&](Window w) { cls = x.wmClass(w), icon = x.icon(w); });
        ASSERT_TRUE(w) << c.what << ": no window; stderr: " << app.err();

        EXPECT_EQ(cls, std::pair(c.wanted, c.wanted)) << c.what;
        EXPECT_GE(icon.w, 32) << c.what;
        EXPECT_EQ(icon.h, icon.w) << c.what;
        // compared whole, so a mismatch does not print thousands of pixels
        EXPECT_TRUE(icon.px == ostrin::iconPixels(icon.w)) << c.what << ": the icon differs from iconPixels";

        x.requestClose(w);
        EXPECT_EQ(app.wait(), 0) << c.what << ": " << app.err();
    }
}

// Without a display the program ends with status 1 and says why, on standard error and in the
// launcher log, instead of running unseen for ever; the screenshot mode needs no display. No error
// box is tried where no display answers: zenity or kdialog, whichever the machine has (here
// stand-ins first on PATH that complain as they would and leave a mark), is never started, so
// the reason stays the last line.
TEST_F(X, WithoutADisplay) {
    const std::string missing = ":4093";
    ASSERT_FALSE(fs::exists("/tmp/.X11-unix/X4093"));
    struct {
        const char* what;
        std::optional<std::string> display;
        bool shots;
    } cases[] = {
        {"no DISPLAY", std::nullopt, false},
        {"DISPLAY naming no display", missing, false},
        {"screenshots with no DISPLAY", std::nullopt, true},
    };
    const fs::path bin = dir / "bin", started = dir / "box-helper-started";
    // the machine's box helpers: none, zenity's, kdialog's
    for (std::string helper : {"", "zenity", "kdialog"}) {
        fs::remove_all(bin);
        fs::create_directories(bin);
        if (!helper.empty()) {
            std::ofstream(bin / helper) << "#!/bin/sh\necho " << helper << " >> '" << started.string() << "'\necho '"
                                        << helper << ": Gtk-WARNING **: cannot open display' >&2\nexit 1\n";
            fs::permissions(bin / helper, fs::perms(0755));
        }
        for (auto& c : cases) {
            if (c.shots && !helper.empty()) continue; // no box is ever asked for there
            std::string what = std::string(c.what) + " (box helper: " + (helper.empty() ? "none" : helper) + ")";
            fs::remove_all(dir / "cfg");
            fs::remove(started);
            auto e = env();
            e["DISPLAY"] = c.display;
            e["SDL_VIDEODRIVER"] = std::nullopt;
            e["PATH"] = bin.string() + ":" + std::getenv("PATH");
            std::vector<std::string> argv{LAUNCHER};
            if (c.shots) argv.insert(argv.end(), {"-shots", (dir / "shots").string()});
            child app(argv, e, (dir / "stderr").string());

            std::string log = R"(^\S+ start \S*ostrin-launcher dev \(\)\n)";
            if (c.shots) {
                EXPECT_EQ(app.wait(std::chrono::seconds(30)), 0) << what << ": " << app.err();
                EXPECT_TRUE(fs::exists(dir / "shots/screen-5.png")) << what;
            } else {
                EXPECT_EQ(app.wait(std::chrono::seconds(10)), 1) << what << ": " << app.err();
                EXPECT_TRUE(app.err().ends_with("No display to open the window on.\n")) << what << ": " << app.err();
                log += R"(\S+ stopped: No display to open the window on\.\n)";
            }
            EXPECT_FALSE(fs::exists(started)) << what << ": started " << readFile(started);
            std::string written = readFile(dir / "cfg/ostrin-launcher/launcher.log");
            EXPECT_TRUE(std::regex_match(written, std::regex(log + "$"))) << what << ":\n" << written;
        }
    }
}
