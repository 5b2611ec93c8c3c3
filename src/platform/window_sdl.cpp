// The SDL2 window: events, cursor, title and presenting; the loop itself is platform/frame.
// Drawing is paced to the display's refresh rate, and only the rows of a frame that differ from
// the last presented one are uploaded.
#include "platform/window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fatal.h"
#include "icon.h"
#include "platform/access_atk.h"
#include "platform/frame.h"
#include "platform/notice.h"
#include "platform/pad.h"

namespace ostrin {

namespace {

template <class T, void (*Free)(T*)> struct sdlFree {
    void operator()(T* p) const { Free(p); }
};
using windowPtr = std::unique_ptr<SDL_Window, sdlFree<SDL_Window, SDL_DestroyWindow>>;
using rendererPtr = std::unique_ptr<SDL_Renderer, sdlFree<SDL_Renderer, SDL_DestroyRenderer>>;
using texturePtr = std::unique_ptr<SDL_Texture, sdlFree<SDL_Texture, SDL_DestroyTexture>>;
using cursorPtr = std::unique_ptr<SDL_Cursor, sdlFree<SDL_Cursor, SDL_FreeCursor>>;
using controllerPtr = std::unique_ptr<SDL_GameController, sdlFree<SDL_GameController, SDL_GameControllerClose>>;

Error sdlError(const char* what) { return Error(std::string(what) + ": " + SDL_GetError()); }

// X11 encodes window titles through the C library's locale: without a UTF-8 one an em dash arrives
// garbled and the UTF-8 title property is not set at all.
void utf8Locale() {
    const char* loc = std::setlocale(LC_CTYPE, "");
    if (!loc || (!std::strstr(loc, "UTF-8") && !std::strstr(loc, "utf8"))) std::setlocale(LC_CTYPE, "C.UTF-8");
}

// SDL writes the legacy title, WM_NAME, in the locale's encoding and types it with that encoding's
// name ("UTF-8"), which X clients do not know: tools that read it (xdotool search --name) find no
// window. Written again here as UTF8_STRING, the type _NET_WM_NAME has, so both carry the same text.
void legacyTitle(SDL_Window* win, const std::string& title) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(win, &info) || info.subsystem != SDL_SYSWM_X11) return;
    Display* dpy = info.info.x11.display;
    XChangeProperty(dpy, info.info.x11.window, XA_WM_NAME, XInternAtom(dpy, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
    XFlush(dpy);
}

// The class that ties the window to the program's desktop entry (StartupWMClass), and so to its
// icon in docks and task bars: "ostrin-launcher", where SDL would take the executable's name, which
// test builds change. SDL 2.26 reads no hint for it, only SDL_VIDEO_X11_WMCLASS, which still wins;
// setting that variable ourselves would hand it to every game started from here. On Wayland the app
// id stays SDL's (the executable's name or SDL_VIDEO_WAYLAND_WMCLASS) for the same reason.
void windowClass(SDL_Window* win) {
    if (std::getenv("SDL_VIDEO_X11_WMCLASS")) return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(win, &info) || info.subsystem != SDL_SYSWM_X11) return;
    char name[] = "ostrin-launcher";
    XClassHint hint{name, name};
    XSetClassHint(info.info.x11.display, info.info.x11.window, &hint);
}

// The keys the launcher acts on; nothing for the rest. Enter, Space and Escape act once per press,
// not again while held.
std::optional<key> keyOf(const SDL_KeyboardEvent& e) {
    switch (e.keysym.sym) {
    case SDLK_TAB: return key::tab;
    case SDLK_UP: return key::up;
    case SDLK_DOWN: return key::down;
    case SDLK_LEFT: return key::left;
    case SDLK_RIGHT: return key::right;
    case SDLK_PAGEUP: return key::pageUp;
    case SDLK_PAGEDOWN: return key::pageDown;
    case SDLK_HOME: return key::home;
    case SDLK_END: return key::end;
    default: break;
    }
    if (e.repeat) return std::nullopt;
    switch (e.keysym.sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return key::enter;
    case SDLK_SPACE: return key::space;
    case SDLK_ESCAPE: return key::escape;
    default: return std::nullopt;
    }
}

// A build ended while the player was elsewhere: the window asks for attention (the urgency hint
// on X11) and the desktop shows a notification. Without a notification service that is one line
// in the launcher log; the bus is talked to on a task of its own, never holding up the frames.
void tellPlayer(SDL_Window* win, const std::string& text) {
    SDL_FlashWindow(win, SDL_FLASH_UNTIL_FOCUSED);
    task([text] {
        if (auto sent = desktopNotice(text); !sent) note("no desktop notification: " + sent.error().text);
    });
}

// The scale the desktop asks of programs on X11, where SDL applies none: GDK_SCALE when set (a whole
// number, as the toolkits read it), else Xft.dpi of the X resource database over 96; 1 when neither
// says.
double desktopScale() {
    if (const char* g = std::getenv("GDK_SCALE")) {
        int n = 0;
        auto [end, ec] = std::from_chars(g, g + std::strlen(g), n);
        if (ec == std::errc() && *end == '\0' && n >= 1 && n <= 8) return n;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    double dpi = 0;
    // the database's text: one "name:\tvalue" a line
    for (std::string_view rest = XResourceManagerString(d) ? XResourceManagerString(d) : ""; !rest.empty();) {
        std::string_view line = rest.substr(0, rest.find('\n'));
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
        if (!line.starts_with("Xft.dpi:")) continue;
        line.remove_prefix(8);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        std::from_chars(line.data(), line.data() + line.size(), dpi);
    }
    XCloseDisplay(d);
    return dpi >= 24 && dpi <= 960 ? dpi / 96 : 1; // anything else is no setting a desktop makes
}

// SDL's video system for the life of the loop. SDL takes SIGTERM as a request to quit (its
// SDL_QUIT event, which runs the close path); a session that ends may send SIGHUP instead, which
// is passed on as SIGTERM (SDL's handler answers those two signals only).
struct sdlVideo {
    bool ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 && (hangUpAsTerm(), true);
    static void hangUpAsTerm() {
        struct sigaction term {};
        if (sigaction(SIGTERM, nullptr, &term) != 0 || term.sa_handler == SIG_DFL || term.sa_handler == SIG_IGN)
            return; // SDL was told to leave signals alone
        struct sigaction hup {};
        hup.sa_handler = [](int) { raise(SIGTERM); };
        sigemptyset(&hup.sa_mask);
        sigaction(SIGHUP, &hup, nullptr);
    }
    ~sdlVideo() {
        if (ok) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

// The game controllers, opened as SDL reports them (those plugged in before the start as well)
// and closed as they go, read once a frame pass as one padState. Without the subsystem (no joystick
// support in this SDL) there are none, and the window works as before.
struct sdlPads {
    bool ok = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    std::map<SDL_JoystickID, controllerPtr> open; // by instance id
    ~sdlPads() {
        open.clear();
        if (ok) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
    sdlPads() = default;
    sdlPads(const sdlPads&) = delete;
    sdlPads& operator=(const sdlPads&) = delete;

    void event(const SDL_Event& e) {
        if (e.type == SDL_CONTROLLERDEVICEADDED) { // which: the device index
            controllerPtr c(SDL_GameControllerOpen(e.cdevice.which));
            if (c) open[SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c.get()))] = std::move(c);
        } else if (e.type == SDL_CONTROLLERDEVICEREMOVED) { // which: the instance id
            open.erase(e.cdevice.which);
        }
    }
    padState state() const {
        padState all;
        for (const auto& [id, c] : open) {
            auto button = [&](SDL_GameControllerButton b) { return SDL_GameControllerGetButton(c.get(), b) != 0; };
            auto axis = [&](SDL_GameControllerAxis x) { return SDL_GameControllerGetAxis(c.get(), x) / 32767.0; };
            padState one;
            one.a = button(SDL_CONTROLLER_BUTTON_A), one.b = button(SDL_CONTROLLER_BUTTON_B);
            one.up = button(SDL_CONTROLLER_BUTTON_DPAD_UP), one.down = button(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
            one.left = button(SDL_CONTROLLER_BUTTON_DPAD_LEFT), one.right = button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
            one.lb = button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER), one.rb = button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
            // SDL's stick axes run -32768 to 32767, downwards positive; its triggers 0 to 32767
            one.x = std::max(-1.0, axis(SDL_CONTROLLER_AXIS_LEFTX));
            one.y = std::max(-1.0, axis(SDL_CONTROLLER_AXIS_LEFTY));
            one.lt = axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT), one.rt = axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
            all |= one;
        }
        return all;
    }
};

} // namespace

Result<void> runWindow(App& a) {
    utf8Locale();
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1"); // the click that focuses the window counts
    SDL_SetHint(SDL_HINT_WINDOWS_DPI_AWARENESS, "permonitorv2");
    SDL_SetHint(SDL_HINT_WINDOWS_DPI_SCALING, "1"); // window size in logical pixels, drawing in device ones
    // Closing the window is a window event only, not SDL_QUIT as well: a close during a build is
    // answered with a question, and SDL_QUIT is left to the signals, which never are.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // The image is drawn on the CPU, so presenting it is a copy: SDL's software renderer does that
    // without loading a GL driver, which under Xvfb is a software rasteriser costing some 60 MB and
    // most of a frame's time. The environment (SDL_RENDER_DRIVER) can still choose another.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    sdlVideo video;
    // Without a display SDL falls back to a driver that shows nothing, where the window would run
    // unseen for ever.
    const char* driver = video.ok ? SDL_GetCurrentVideoDriver() : nullptr;
    if (!driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
        if (!a.shots.empty()) return runHeadless(a); // pictures need no display
        return fail("No display to open the window on.");
    }

    // On X11 the window takes the desktop's scale itself, as large as fits the screen's usable area
    // (never above the desktop's, never below 1); elsewhere SDL scales it and k stays 1.
    double k = 1;
    if (std::strcmp(driver, "x11") == 0) {
        k = desktopScale();
        if (SDL_Rect usable; k > 1 && SDL_GetDisplayUsableBounds(0, &usable) == 0)
            k = std::max(1.0, std::min({k, double(usable.w) / LW, double(usable.h) / LH}));
    }
    windowPtr win(SDL_CreateWindow(a.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   int(std::lround(LW * k)), int(std::lround(LH * k)),
                                   SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN));
    if (!win) return std::unexpected(sdlError("opening the window"));
    // Hidden until its class and icon are in place, so the desktop finds both when it first sees it.
    windowClass(win.get());
    legacyTitle(win.get(), a.title);
    // the program's icon, for the window list and the task bar
    std::vector<std::uint32_t> icon = iconPixels(64);
    if (SDL_Surface* s =
            SDL_CreateRGBSurfaceWithFormatFrom(icon.data(), 64, 64, 32, 64 * 4, SDL_PIXELFORMAT_ARGB8888)) {
        SDL_SetWindowIcon(win.get(), s);
        SDL_FreeSurface(s);
    }
    SDL_ShowWindow(win.get());
    rendererPtr ren(SDL_CreateRenderer(win.get(), -1, SDL_RENDERER_PRESENTVSYNC));
    if (!ren) ren.reset(SDL_CreateRenderer(win.get(), -1, 0));
    if (!ren) return std::unexpected(sdlError("making the renderer"));
    cursorPtr arrow(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW));
    cursorPtr handCursor(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND));

    texturePtr tex;
    // A software renderer draws into the window's own pixels, which stay between presents, so
    // only the changed rows need copying; any other keeps no back buffer worth trusting.
    SDL_RendererInfo info{};
    bool keepsPixels = SDL_GetRendererInfo(ren.get(), &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE);

    sdlPads pads;
    frameLoop loop(a);
    // Screen readers read the window through the accessibility bus, when there is one; it is
    // looked for once the first frame is shown, which the bus's round trips would otherwise delay.
    std::unique_ptr<access::bridge> reader;
    bool readerSought = false;
    std::vector<access::event> events;
    for (;;) {
        auto frameStart = frameClock::now();
        int ww = LW, wh = LH, ow = LW, oh = LH;
        SDL_GetWindowSize(win.get(), &ww, &wh);
        SDL_GetRendererOutputSize(ren.get(), &ow, &oh);
        double device = ww > 0 ? double(ow) / ww : 1; // device pixels per window coordinate
        double scale = device * k;                     // device pixels per logical pixel
        for (SDL_Event e; SDL_PollEvent(&e);) {
            switch (e.type) {
            case SDL_QUIT: loop.quit(); break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) loop.close();
                if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                    loop.invalidate();
                if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) loop.focus(true);
                if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) loop.focus(false);
                break;
            case SDL_KEYDOWN:
                if (auto k = keyOf(e.key)) loop.key({*k, (e.key.keysym.mod & KMOD_SHIFT) != 0});
                break;
            case SDL_TEXTINPUT: loop.type(e.text.text); break;
            case SDL_MOUSEBUTTONDOWN:
                if (e.button.button == SDL_BUTTON_LEFT) loop.press(int(e.button.x * device), int(e.button.y * device));
                break;
            case SDL_CONTROLLERDEVICEADDED:
            case SDL_CONTROLLERDEVICEREMOVED: pads.event(e); break;
            case SDL_MOUSEWHEEL: {
                double dy = e.wheel.preciseY;
                loop.wheel(e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -dy : dy);
                break;
            }
            default: break;
            }
        }

        // The controllers only while the window has the keyboard focus: in the background, the
        // game being played uses them.
        if (SDL_GetWindowFlags(win.get()) & SDL_WINDOW_INPUT_FOCUS) loop.pad(pads.state());

        int mx = 0, my = 0;
        Uint32 buttons = SDL_GetMouseState(&mx, &my);
        pointer p{int(mx * device), int(my * device), SDL_GetMouseFocus() == win.get(),
                  bool(buttons & SDL_BUTTON_LMASK)};
        auto changed = loop.step(int(std::lround(ww / k)), int(std::lround(wh / k)), scale, p);
        if (!changed) return {};

        if (auto hand = loop.handCursor()) SDL_SetCursor(*hand ? handCursor.get() : arrow.get());
        if (auto told = loop.attention()) tellPlayer(win.get(), *told);
        if (loop.raise()) {
            if (SDL_GetWindowFlags(win.get()) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(win.get());
            SDL_RaiseWindow(win.get());
        }
        if (auto title = loop.newTitle()) {
            SDL_SetWindowTitle(win.get(), title->c_str());
            legacyTitle(win.get(), *title);
        }
        canvas* image = loop.image();
        if (image && loop.resized()) {
            tex.reset(SDL_CreateTexture(ren.get(), SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                        image->width(), image->height()));
            if (!tex) return std::unexpected(sdlError("making the window's texture"));
            // the image is opaque: copied, not blended (SDL blends textures with alpha by default)
            SDL_SetTextureBlendMode(tex.get(), SDL_BLENDMODE_NONE);
        }
        if (image && !changed->empty()) {
            SDL_Rect rows{0, changed->first, image->width(), changed->last - changed->first};
            SDL_UpdateTexture(tex.get(), &rows, image->pixels() + std::size_t(rows.y) * image->stride(),
                              image->stride());
            if (keepsPixels && rows.h < image->height()) {
                SDL_RenderCopy(ren.get(), tex.get(), &rows, &rows);
            } else {
                SDL_RenderClear(ren.get());
                SDL_RenderCopy(ren.get(), tex.get(), nullptr, nullptr);
            }
            SDL_RenderPresent(ren.get());
            // No faster than the display: with vsync the present has already waited.
            SDL_DisplayMode mode{};
            int hz = SDL_GetWindowDisplayMode(win.get(), &mode) == 0 ? mode.refresh_rate : 0;
            std::this_thread::sleep_until(nextFrame(frameStart, hz));
        }
        if (!readerSought && image) {
            readerSought = true;
            reader = atkBridge({
                .act = [&loop](access::action ac) { loop.act(std::move(ac)); },
                .place =
                    [&win] {
                        int x = 0, y = 0, w = 0, h = 0;
                        SDL_GetWindowPosition(win.get(), &x, &y);
                        SDL_GetWindowSize(win.get(), &w, &h);
                        return rect{x, y, x + w, y + h};
                    },
                .active = [&win] { return (SDL_GetWindowFlags(win.get()) & SDL_WINDOW_INPUT_FOCUS) != 0; },
            });
        }
        if (reader) {
            if (const access::scene* now = loop.newScene(events)) reader->show(*now, events, scale);
            reader->pump();
        }
        // Asleep until the player does something or the next tick is due.
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(loop.due() - frameClock::now()).count();
        if (wait > 0) SDL_WaitEventTimeout(nullptr, int(wait));
    }
}

namespace {

// Whether the display the environment names answers: an X server that accepts a connection, or a
// Wayland compositor's socket that does. Only then can a box be seen.
bool displayAnswers() {
    auto named = [](const char* var) -> const char* {
        const char* v = std::getenv(var);
        return v && *v ? v : nullptr;
    };
    if (named("DISPLAY")) {
        if (Display* d = XOpenDisplay(nullptr)) {
            XCloseDisplay(d);
            return true;
        }
    }
    if (const char* w = named("WAYLAND_DISPLAY")) {
        // a relative name is a socket in $XDG_RUNTIME_DIR, as the Wayland client library finds it
        std::string path = w;
        if (path[0] != '/') {
            const char* run = named("XDG_RUNTIME_DIR");
            if (!run) return false;
            path = std::string(run) + "/" + path;
        }
        sockaddr_un addr{};
        if (path.size() >= sizeof addr.sun_path) return false;
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    }
    return false;
}

} // namespace

void messageBox(std::string_view caption, std::string_view text) {
    // Where no display answers nothing can show the box: return before SDL tries its fallbacks, which
    // start a helper (zenity) that only prints its own failure after the program's last words.
    if (!displayAnswers()) return;
    utf8Locale();
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, std::string(caption).c_str(), std::string(text).c_str(), nullptr);
}

} // namespace ostrin
