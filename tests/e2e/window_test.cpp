// The real program in a real X window: it opens with the right title and size, paints the
// background, and closes cleanly on a close request; an error box shows and ends with status 1.
// Each test starts its own Xvfb and talks to it through Xlib.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "../child.h"

namespace fs = std::filesystem;
using testing_child::child;
using testing_child::readFile;

namespace {

struct X : ::testing::Test {
    std::unique_ptr<child> server;
    std::string display;
    Display* dpy = nullptr;
    fs::path dir = fs::temp_directory_path() / ("ostrin-e2e-" + std::to_string(getpid()));

    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Xvfb picks a free display and tells its number through the pipe.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        server = std::make_unique<child>(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]),
                                                                  "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                                         std::map<std::string, std::optional<std::string>>{});
        close(fds[1]);
        // the number ends with a line feed; a read may return it in pieces
        std::string number;
        char c;
        while (number.find('\n') == std::string::npos && read(fds[0], &c, 1) == 1) number += c;
        close(fds[0]);
        ASSERT_TRUE(number.ends_with('\n')) << "Xvfb did not start";
        display = ":" + number.substr(0, number.size() - 1);
        dpy = XOpenDisplay(display.c_str());
        ASSERT_TRUE(dpy);
    }
    void TearDown() override {
        if (dpy) XCloseDisplay(dpy);
        server.reset();
        fs::remove_all(dir);
    }

    std::string title(Window w) {
        Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False), name = XInternAtom(dpy, "_NET_WM_NAME", False);
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        std::string t;
        if (XGetWindowProperty(dpy, w, name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success &&
            data)
            t.assign(reinterpret_cast<char*>(data), n);
        if (data) XFree(data);
        return t;
    }

    // The first window (depth first) whose title satisfies match, waiting up to 10 seconds.
    Window find(const std::function<bool(const std::string&)>& match) {
        std::function<Window(Window)> walk = [&](Window w) -> Window {
            if (match(title(w))) return w;
            Window root, parent, *kids = nullptr;
            unsigned n = 0;
            Window found = 0;
            if (XQueryTree(dpy, w, &root, &parent, &kids, &n))
                for (unsigned i = 0; i < n && !found; ++i) found = walk(kids[i]);
            if (kids) XFree(kids);
            return found;
        };
        for (int i = 0; i < 200; ++i) {
            if (Window w = walk(DefaultRootWindow(dpy))) return w;
            usleep(50000);
        }
        return 0;
    }

    // What a window manager sends when the player clicks the close box.
    void requestClose(Window w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy, w, False, NoEventMask, &e);
        XFlush(dpy);
    }

    std::map<std::string, std::optional<std::string>> env() {
        return {{"DISPLAY", display}, {"XDG_CONFIG_HOME", (dir / "cfg").string()}, {"WAYLAND_DISPLAY", std::nullopt}};
    }
};

} // namespace

TEST_F(X, OpensPaintsAndClosesCleanly) {
    child app({LAUNCHER}, env(), (dir / "stderr").string());
    Window w = find([](const std::string& t) { return t == "Brackmoor — ostrin installer dev"; });
    ASSERT_TRUE(w) << "no window; stderr: " << app.err();
    XWindowAttributes at;
    ASSERT_TRUE(XGetWindowAttributes(dpy, w, &at));
    EXPECT_EQ(at.width, 900);
    EXPECT_EQ(at.height, 580);

    // the frame loop has drawn: the background colour in the left margin below the header
    unsigned long px = 0;
    for (int i = 0; i < 100 && (px & 0xffffff) != 0x10131a; ++i, usleep(50000)) {
        XImage* img = XGetImage(dpy, w, 18, 290, 1, 1, AllPlanes, ZPixmap);
        ASSERT_TRUE(img);
        px = XGetPixel(img, 0, 0);
        XDestroyImage(img);
    }
    EXPECT_EQ(px & 0xffffff, 0x10131au);

    requestClose(w);
    EXPECT_EQ(app.wait(), 0) << app.err();
    std::string log = readFile(dir / "cfg/ostrin-launcher/launcher.log");
    EXPECT_TRUE(std::regex_match(log, std::regex(R"(^\S+ start \S*ostrin-launcher dev \(\)\n$)"))) << log;
}

// The error box of the fatal end: its caption and, once dismissed, exit status 1. A fatal signal
// shows it from a fresh copy of the program.
TEST_F(X, ErrorBoxThenStatusOne) {
    for (const char* mode : {"fatal", "task-segv"}) {
        child p({FAULT_HELPER, mode}, env());
        Window box = find([](const std::string& t) { return t == "ostrin installer"; });
        ASSERT_TRUE(box) << mode;
        EXPECT_TRUE(p.running()) << mode << ": the process waits for the box";
        requestClose(box);
        EXPECT_EQ(p.wait(), 1) << mode;
    }
}
