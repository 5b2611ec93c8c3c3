// One X session for a real-window test: a private Xvfb, the program's window found by its title,
// its pixels, class and icon read through Xlib, clicks and the wheel through xdotool, pictures
// through ImageMagick, and the close request a window manager sends; a stand-in for a window manager
// holds a window's first map. Every helper child has a deadline.
#pragma once
#include <X11/Xatom.h>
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

// Pixels as 32-bit words, row by row: a window's as 0xRRGGBB, an icon's as 0xAARRGGBB.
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

    // The X resource database programs read when they connect, as a desktop sets it ("Xft.dpi:\t192").
    void resources(const std::string& text) {
        XChangeProperty(dpy, DefaultRootWindow(dpy), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
        XSync(dpy, False);
    }
    // A window's size in pixels.
    std::pair<int, int> size(Window w) {
        XWindowAttributes at{};
        if (!XGetWindowAttributes(dpy, w, &at)) return {0, 0};
        return {at.width, at.height};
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

    // The window's class hint, WM_CLASS: its instance name and its class name.
    std::pair<std::string, std::string> wmClass(Window w) {
        std::pair<std::string, std::string> out;
        XClassHint hint{};
        if (!XGetClassHint(dpy, w, &hint)) return out;
        if (hint.res_name) out.first = hint.res_name, XFree(hint.res_name);
        if (hint.res_class) out.second = hint.res_class, XFree(hint.res_class);
        return out;
    }

    // The first image of the window's _NET_WM_ICON, its pixels as 0xAARRGGBB words; an empty picture
    // when there is none or the property is cut short.
    picture icon(Window w) {
        picture p;
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        // a whole icon of up to 256 by 256 pixels, counted in 32-bit units
        if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_ICON", False), 0, 2 + 256 * 256, False, XA_CARDINAL,
                               &type, &format, &n, &after, &data) == Success &&
            data && format == 32 && n >= 2) {
            // format 32 arrives as longs on the client side, whatever their width
            auto* v = reinterpret_cast<const unsigned long*>(data);
            if (v[0] > 0 && v[1] > 0 && v[0] <= 256 && v[1] <= 256 && n >= 2 + v[0] * v[1]) {
                p.w = int(v[0]), p.h = int(v[1]);
                for (unsigned long i = 0; i < v[0] * v[1]; ++i) p.px.push_back(std::uint32_t(v[2 + i]));
            }
        }
        if (data) XFree(data);
        return p;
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

    // How many windows have this title now.
    int count(const std::string& wanted) {
        std::function<int(Window)> walk = [&](Window w) {
            int n = title(w) == wanted;
            Window root, parent, *kids = nullptr;
            unsigned k = 0;
            if (XQueryTree(dpy, w, &root, &parent, &kids, &k))
                for (unsigned i = 0; i < k; ++i) n += walk(kids[i]);
            if (kids) XFree(kids);
            return n;
        };
        return walk(DefaultRootWindow(dpy));
    }
    // A plain window over the whole screen, mapped on top of every other.
    Window cover() {
        Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1280, 800, 0, 0, 0);
        XMapRaised(dpy, w);
        XSync(dpy, False);
        return w;
    }
    // Whether top-level window a is stacked above b (the root's children come bottom first).
    bool above(Window a, Window b) {
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        int at = -1, bt = -1;
        if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &kids, &n))
            for (unsigned i = 0; i < n; ++i) {
                if (kids[i] == a) at = int(i);
                if (kids[i] == b) bt = int(i);
            }
        if (kids) XFree(kids);
        return at >= 0 && bt >= 0 && at > bt;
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
    // Keys as xdotool names them ("shift+Tab", "Return"), typed into the window: the pointer rests
    // in it, so the server's focus, which follows the pointer without a window manager, is there.
    bool keys(Window w, std::vector<std::string> names) {
        std::vector<std::string> argv{"/usr/bin/xdotool", "mousemove", "--window", std::to_string(w), "2", "2", "key",
                                      "--delay", "50"};
        argv.insert(argv.end(), names.begin(), names.end());
        return run(argv);
    }
    bool park(Window w) { return run({"/usr/bin/xdotool", "mousemove", "--window", std::to_string(w), "2", "2"}); }
    // A picture of the window as a PNG file; false when it cannot be taken (the window is gone).
    bool photograph(Window w, const std::string& path) {
        XWindowAttributes at;
        return XGetWindowAttributes(dpy, w, &at) && run({"/usr/bin/import", "-window", std::to_string(w), path});
    }

    // The keyboard focus given to w, as a window manager gives it; 0 sends it to the root window,
    // away from every window of the program.
    void focus(Window w) {
        XSetInputFocus(dpy, w ? w : DefaultRootWindow(dpy), RevertToPointerRoot, CurrentTime);
        XFlush(dpy);
    }
    // Whether w asks for the player's attention (the urgency hint of its WM_HINTS).
    bool urgent(Window w) {
        XWMHints* h = XGetWMHints(dpy, w);
        bool on = h && (h->flags & XUrgencyHint);
        if (h) XFree(h);
        return on;
    }

    // The window w is a dialog of (WM_TRANSIENT_FOR), as a window manager reads it; 0 when none.
    Window transientFor(Window w) {
        Window owner = 0;
        return XGetTransientForHint(dpy, w, &owner) ? owner : 0;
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

// A stand-in for a window manager, for one window: from its construction the next top-level window's
// request to be mapped comes here instead of taking effect, so a test sees that window as a window
// manager first does (its class, its icon) before the program can change anything.
class heldMap {
public:
    explicit heldMap(const std::string& display) : dpy(XOpenDisplay(display.c_str())) {
        if (!dpy) return;
        XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureRedirectMask);
        XSync(dpy, False);
    }
    ~heldMap() {
        if (dpy) XCloseDisplay(dpy);
    }
    heldMap(const heldMap&) = delete;
    heldMap& operator=(const heldMap&) = delete;

    // Waits up to 10 seconds for the request, calls seen(window) while it is held, then maps the
    // window and stands down; 0 when no request came. Configure requests before it are granted as
    // asked.
    Window await(const std::function<void(Window)>& seen) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (dpy && std::chrono::steady_clock::now() < end) {
            if (!XPending(dpy)) {
                usleep(10000);
                continue;
            }
            XEvent e;
            XNextEvent(dpy, &e);
            if (e.type == ConfigureRequest) {
                auto& r = e.xconfigurerequest;
                XWindowChanges c{r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail};
                XConfigureWindow(dpy, r.window, unsigned(r.value_mask), &c);
            } else if (e.type == MapRequest) {
                Window w = e.xmaprequest.window;
                seen(w);
                XMapWindow(dpy, w);
                XCloseDisplay(dpy); // sends the map; the redirection ends with the connection
                dpy = nullptr;
                return w;
            }
        }
        return 0;
    }

private:
    Display* dpy;
};

} // namespace testing_x
