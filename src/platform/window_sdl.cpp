// The SDL2 window and the frame loop's clock.
// Updates run on a fixed-step clock (30 a second, whatever the frame rate); drawing happens once per
// display frame and is paced to the display's refresh rate (60 when unknown), so an idle window on
// a display without vsync (Xvfb) does not spin a core. A press of the left button is latched until
// the next tick, so a click shorter than a tick is not lost. Only the rows of a frame that differ
// from the last presented one are uploaded, and a frame equal to it is not presented at all.
#include "platform/window_sdl.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "fatal.h"
#include "ui/canvas.h"
#include "ui/screens.h"

namespace ostrin {

namespace {

using clock = std::chrono::steady_clock;
constexpr auto tickInterval = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / 30));

template <class T, void (*Free)(T*)> struct sdlFree {
    void operator()(T* p) const { Free(p); }
};
using windowPtr = std::unique_ptr<SDL_Window, sdlFree<SDL_Window, SDL_DestroyWindow>>;
using rendererPtr = std::unique_ptr<SDL_Renderer, sdlFree<SDL_Renderer, SDL_DestroyRenderer>>;
using texturePtr = std::unique_ptr<SDL_Texture, sdlFree<SDL_Texture, SDL_DestroyTexture>>;
using cursorPtr = std::unique_ptr<SDL_Cursor, sdlFree<SDL_Cursor, SDL_FreeCursor>>;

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

// SDL's video system for the life of the loop.
struct sdlVideo {
    bool ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    ~sdlVideo() {
        if (ok) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

// Without a display the screenshot mode still runs: the same ticks and draws, as fast as they go,
// at scale 1 and without a window.
Result<void> runHeadless(App& a) {
    canvas image(LW, LH);
    for (;;) {
        bool go = true;
        guard([&] { go = a.Update(input{}); });
        if (!go) return {};
        a.Layout(LW, LH, 1);
        guard([&] { Draw(a, image); });
    }
}

} // namespace

std::pair<int, int> changedRows(const unsigned char* now, const unsigned char* before, int stride, int h) {
    int first = 0, last = h;
    auto same = [&](int row) {
        return std::memcmp(now + std::size_t(row) * stride, before + std::size_t(row) * stride, stride) == 0;
    };
    while (first < h && same(first)) ++first;
    while (last > first && same(last - 1)) --last;
    return {first, last};
}

Result<void> runWindow(App& a) {
    utf8Locale();
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1"); // the click that focuses the window counts
    SDL_SetHint(SDL_HINT_WINDOWS_DPI_AWARENESS, "permonitorv2");
    SDL_SetHint(SDL_HINT_WINDOWS_DPI_SCALING, "1"); // window size in logical pixels, drawing in device ones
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

    windowPtr win(SDL_CreateWindow(a.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, LW, LH,
                                   SDL_WINDOW_ALLOW_HIGHDPI));
    if (!win) return std::unexpected(sdlError("opening the window"));
    legacyTitle(win.get(), a.title);
    rendererPtr ren(SDL_CreateRenderer(win.get(), -1, SDL_RENDERER_PRESENTVSYNC));
    if (!ren) ren.reset(SDL_CreateRenderer(win.get(), -1, 0));
    if (!ren) return std::unexpected(sdlError("making the renderer"));
    cursorPtr arrow(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW));
    cursorPtr hand(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND));
    bool handShown = false;
    std::string shownTitle = a.title;

    std::unique_ptr<canvas> image;
    texturePtr tex;
    std::vector<unsigned char> shown; // the pixels of the last presented frame
    bool stale = true;                // the window needs a full frame (new, uncovered or resized)
    // A software renderer draws into the window's own pixels, which stay between presents, so
    // only the changed rows need copying; any other keeps no back buffer worth trusting.
    SDL_RendererInfo info{};
    bool keepsPixels = SDL_GetRendererInfo(ren.get(), &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE);

    // Input gathered between ticks.
    bool pressed = false;
    int pressX = 0, pressY = 0;
    double wheel = 0;
    bool closeAsked = false;

    auto nextTick = clock::now();
    for (;;) {
        auto frameStart = clock::now();
        int ww = LW, wh = LH, ow = LW, oh = LH;
        SDL_GetWindowSize(win.get(), &ww, &wh);
        SDL_GetRendererOutputSize(ren.get(), &ow, &oh);
        double scale = ww > 0 ? double(ow) / ww : 1; // device pixels per window coordinate

        for (SDL_Event e; SDL_PollEvent(&e);) {
            switch (e.type) {
            case SDL_QUIT: closeAsked = true; break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) closeAsked = true;
                if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                    stale = true;
                break;
            case SDL_MOUSEBUTTONDOWN:
                if (e.button.button == SDL_BUTTON_LEFT && !pressed) {
                    pressed = true;
                    pressX = e.button.x, pressY = e.button.y;
                }
                break;
            case SDL_MOUSEWHEEL: {
                double dy = e.wheel.preciseY;
                wheel += e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -dy : dy;
                break;
            }
            default: break;
            }
        }

        // Fixed-step updates; after a long stall the clock skips ahead instead of racing to catch up.
        auto now = clock::now();
        if (now - nextTick > 4 * tickInterval) nextTick = now;
        while (now >= nextTick) {
            nextTick += tickInterval;
            int mx = 0, my = 0;
            Uint32 buttons = SDL_GetMouseState(&mx, &my);
            input in;
            in.left = pressed || (buttons & SDL_BUTTON_LMASK);
            if (pressed) mx = pressX, my = pressY;
            in.cx = int(mx * scale), in.cy = int(my * scale);
            in.wheel = wheel;
            in.close = closeAsked;
            pressed = false, wheel = 0;

            bool go = true;
            guard([&] { go = a.Update(in); });
            if (!go) return {};

            if (a.hover != handShown) {
                handShown = a.hover;
                SDL_SetCursor(handShown ? hand.get() : arrow.get());
            }
            if (a.title != shownTitle) {
                shownTitle = a.title;
                SDL_SetWindowTitle(win.get(), shownTitle.c_str());
                legacyTitle(win.get(), shownTitle);
            }
        }

        auto [w, h] = a.Layout(ww, wh, scale);
        if (w > 0 && h > 0) {
            if (!image || image->width() != w || image->height() != h) {
                image = std::make_unique<canvas>(w, h);
                tex.reset(SDL_CreateTexture(ren.get(), SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h));
                if (!tex) return std::unexpected(sdlError("making the window's texture"));
                // the image is opaque: copied, not blended (SDL blends textures with alpha by default)
                SDL_SetTextureBlendMode(tex.get(), SDL_BLENDMODE_NONE);
                stale = true;
            }
            // where the pointer is now, for hover
            int mx = 0, my = 0;
            SDL_GetMouseState(&mx, &my);
            bool over = SDL_GetMouseFocus() == win.get();
            a.mx = over ? int(mx * scale) : noPointer, a.my = over ? int(my * scale) : noPointer;
            guard([&] { Draw(a, *image); });

            const unsigned char* px = image->pixels();
            int stride = image->stride();
            std::size_t bytes = std::size_t(stride) * h;
            auto [first, last] =
                stale || shown.size() != bytes ? std::pair{0, h} : changedRows(px, shown.data(), stride, h);
            if (first < last) {
                SDL_Rect rows{0, first, w, last - first};
                SDL_UpdateTexture(tex.get(), &rows, px + std::size_t(first) * stride, stride);
                if (shown.size() != bytes) shown.resize(bytes);
                std::memcpy(shown.data() + std::size_t(first) * stride, px + std::size_t(first) * stride,
                            std::size_t(last - first) * stride);
                if (keepsPixels && !stale) {
                    SDL_RenderCopy(ren.get(), tex.get(), &rows, &rows);
                } else {
                    SDL_RenderClear(ren.get());
                    SDL_RenderCopy(ren.get(), tex.get(), nullptr, nullptr);
                }
                stale = false;
                SDL_RenderPresent(ren.get());
            }
        }

        // With vsync the present has already waited; without it this keeps to the refresh rate.
        SDL_DisplayMode mode{};
        int hz = SDL_GetWindowDisplayMode(win.get(), &mode) == 0 && mode.refresh_rate > 0 ? mode.refresh_rate : 60;
        std::this_thread::sleep_until(
            frameStart + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / hz)));
    }
}

void messageBox(std::string_view caption, std::string_view text) {
    // With no display named nothing can show the box: return before SDL starts helpers to find that out.
    auto named = [](const char* var) {
        const char* v = std::getenv(var);
        return v && *v;
    };
    if (!named("DISPLAY") && !named("WAYLAND_DISPLAY")) return;
    utf8Locale();
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, std::string(caption).c_str(), std::string(text).c_str(), nullptr);
}

} // namespace ostrin
