// One X session for a real-window test: a private Xvfb, the program's window found by its title,
// its pixels read through Xlib, clicks and the wheel through xdotool, pictures through ImageMagick,
// and the close request a window manager sends. Every helper child has a deadline.
#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "../child.h"

namespace testing_x {

using testing_child::child;

// A window's pixels as 0xRRGGBB words, row by row.
struct picture {
    int w = 0, h = 0;
    std::vector<std::uint32_t> px;
    std::uint32_t at(int x, int y) const { return x < 0 || y < 0 || x >= w || y >= h ? 0 : px[std::size_t(y) * w + x]; }
};

class session {
public:
    // Starts Xvfb on a free display; ok tells whether it and the connection came up.
    session() {
        int fds[2];
        if (pipe(fds) != 0) return;
        server = std::make_unique<child>(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]),
                                                                  "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                                         std::map<std::string, std::optional<std::string>>{});
        close(fds[1]);
        // the number ends with a line feed; a read may return it in pieces
        std::string number;
        char c;
        while (number.find('\n') == std::string::npos && read(fds[0], &c, 1) == 1) number += c;
        close(fds[0]);
        if (number.empty() || number.back() != '\n') return;
        display = ":" + number.substr(0, number.size() - 1);
        dpy = XOpenDisplay(display.c_str());
        // a window that goes away between a look-up and a read must not end the test program
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~session() {
        if (dpy) XCloseDisplay(dpy);
    }
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    bool ok() const { return dpy != nullptr; }
    std::string display;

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

    // The legacy title, WM_NAME: the name of its type, and its text as Xlib decodes that type into
    // UTF-8 (empty when Xlib does not know the type).
    std::pair<std::string, std::string> legacyTitle(Window w) {
        std::pair<std::string, std::string> out;
        XTextProperty tp{};
        if (!XGetWMName(dpy, w, &tp)) return out;
        if (char* type = tp.encoding ? XGetAtomName(dpy, tp.encoding) : nullptr) {
            out.first = type;
            XFree(type);
        }
        char** list = nullptr;
        int n = 0;
        if (Xutf8TextPropertyToTextList(dpy, &tp, &list, &n) == Success && n > 0) out.second = list[0];
        if (list) XFreeStringList(list);
        if (tp.value) XFree(tp.value);
        return out;
    }

    // The first window (depth first) with this title, waiting up to 10 seconds; 0 when none came.
    Window find(const std::string& wanted) {
        std::function<Window(Window)> walk = [&](Window w) -> Window {
            if (title(w) == wanted) return w;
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

    // The window's pixels now; an empty picture when it cannot be read (gone, unmapped).
    picture grab(Window w) {
        picture p;
        XWindowAttributes at;
        if (!XGetWindowAttributes(dpy, w, &at)) return p;
        XImage* img = XGetImage(dpy, w, 0, 0, unsigned(at.width), unsigned(at.height), AllPlanes, ZPixmap);
        if (!img) return p;
        p.w = at.width, p.h = at.height;
        p.px.resize(std::size_t(p.w) * p.h);
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x)
                p.px[std::size_t(y) * p.w + x] = std::uint32_t(XGetPixel(img, x, y)) & 0xffffff;
        XDestroyImage(img);
        return p;
    }

    // Runs a helper program of the session (xdotool, import) and tells whether it succeeded.
    bool run(std::vector<std::string> argv) {
        child c(argv, {{"DISPLAY", display}});
        return c.wait(std::chrono::seconds(10)) == 0;
    }

    // A left click at (x, y) of the window; the pointer then rests in the window's top-left corner,
    // away from every button, so no hover colour changes what the next frame shows.
    bool click(Window w, int x, int y) {
        std::string id = std::to_string(w);
        return run({"/usr/bin/xdotool", "mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "1",
                    "mousemove", "--window", id, "2", "2"});
    }
    // Turns the wheel n notches at (x, y): button 4 away from the player, 5 towards.
    bool wheel(Window w, int x, int y, bool down, int n) {
        std::string id = std::to_string(w);
        return run({"/usr/bin/xdotool", "mousemove", "--window", id, std::to_string(x), std::to_string(y), "click",
                    "--repeat", std::to_string(n), "--delay", "50", down ? "5" : "4", "mousemove", "--window", id, "2",
                    "2"});
    }
    bool park(Window w) { return run({"/usr/bin/xdotool", "mousemove", "--window", std::to_string(w), "2", "2"}); }
    // A picture of the window as a PNG file; false when it cannot be taken (the window is gone).
    bool photograph(Window w, const std::string& path) {
        XWindowAttributes at;
        return XGetWindowAttributes(dpy, w, &at) && run({"/usr/bin/import", "-window", std::to_string(w), path});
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

private:
    std::unique_ptr<child> server;
    Display* dpy = nullptr;
};

} // namespace testing_x
